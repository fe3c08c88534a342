/*
 * Loads the key storage provider library whose image name is registered under the provider's
 * registry key. It takes the provider's function table from `GetKeyStorageInterface` and calls
 * entries of that table directly. The table stays valid only while `library_` stays loaded. The
 * sizing helpers first ask for a length, then fill a buffer of that length.
 */
#include "zentrak/testing/RouterPlayer.h"

#include <dlfcn.h>

#include <stdexcept>

#include "platform/registry.h"
#include "platform/text.h"
#include "platform/winerror.h"

namespace zentrak::testing {

namespace {

constexpr const WCHAR* kImageKey =
    u"SYSTEM\\CurrentControlSet\\Control\\Cryptography\\Providers\\Zentrak Cryptographic Provider\\UM";

// Throws if the provider key or its "Image" value is absent.
std::string registeredImageName() {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kImageKey, 0, KEY_READ, &key) != ERROR_SUCCESS) {
        throw std::runtime_error("the key storage provider is not registered");
    }
    WCHAR name[512] = {};
    // Leaves room for one WCHAR, so the zero-filled buffer stays terminated even when the value
    // fills the rest (1022 of 1024 bytes).
    DWORD size = sizeof name - sizeof(WCHAR);
    const LONG read = RegQueryValueExW(key, u"Image", nullptr, nullptr, reinterpret_cast<BYTE*>(name), &size);
    RegCloseKey(key);
    if (read != ERROR_SUCCESS) throw std::runtime_error("no \"Image\" registered");
    const std::string image = platform::utf16ToUtf8(name);
    // The router takes a file name only.
    if (image.empty() || image.find('/') != std::string::npos) throw std::runtime_error("bad image name");
    return image;
}

}  // namespace

RouterPlayer::RouterPlayer(const std::string& imageFolder) {
    const std::string path = imageFolder + "/" + registeredImageName();
    // RTLD_NOW resolves every symbol at load, so unresolved symbols fail here rather than at a
    // later call.
    library_ = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library_) throw std::runtime_error(std::string("the provider does not load: ") + ::dlerror());
    const auto getInterface =
        reinterpret_cast<GetKeyStorageInterfaceFn>(::dlsym(library_, "GetKeyStorageInterface"));
    if (!getInterface || getInterface(u"Zentrak Cryptographic Provider", &table_, 0) != 0 || !table_) {
        ::dlclose(library_);
        throw std::runtime_error("no key storage function table");
    }
}

RouterPlayer::~RouterPlayer() {
    if (library_) ::dlclose(library_);
}

SECURITY_STATUS RouterPlayer::openProvider(NCRYPT_PROV_HANDLE& provider) {
    return table_->OpenProvider(&provider, u"Zentrak Cryptographic Provider", 0);
}

SECURITY_STATUS RouterPlayer::openKey(NCRYPT_PROV_HANDLE provider, const std::u16string& keyName,
                                      NCRYPT_KEY_HANDLE& key) {
    return table_->OpenKey(provider, &key, keyName.c_str(), 0, 0);
}

SECURITY_STATUS RouterPlayer::keyProperty(NCRYPT_PROV_HANDLE provider, NCRYPT_KEY_HANDLE key,
                                          const std::u16string& name, std::vector<BYTE>& value) {
    DWORD size = 0;
    // A null buffer asks only for the size. A failure here is returned with `value` left as the
    // caller passed it.
    SECURITY_STATUS status = table_->GetKeyProperty(provider, key, name.c_str(), nullptr, 0, &size, 0);
    if (status != 0) return status;
    value.assign(size, 0);
    status = table_->GetKeyProperty(provider, key, name.c_str(), value.data(), size, &size, 0);
    // Trims to the size the second call reports, or empties `value` on failure.
    value.resize(status == 0 ? size : 0);
    return status;
}

SECURITY_STATUS RouterPlayer::exportKey(NCRYPT_PROV_HANDLE provider, NCRYPT_KEY_HANDLE key,
                                        const std::u16string& blobType, std::vector<BYTE>& blob) {
    DWORD size = 0;
    SECURITY_STATUS status =
        table_->ExportKey(provider, key, 0, blobType.c_str(), nullptr, nullptr, 0, &size, 0);
    if (status != 0) return status;
    blob.assign(size, 0);
    status = table_->ExportKey(provider, key, 0, blobType.c_str(), nullptr, blob.data(), size, &size, 0);
    // Same two-step pattern as `keyProperty`; `blob` ends up empty if the export fails.
    blob.resize(status == 0 ? size : 0);
    return status;
}

RouterPlayer::Signing RouterPlayer::signHash(NCRYPT_PROV_HANDLE provider, NCRYPT_KEY_HANDLE key,
                                             const std::u16string& hashAlgorithm,
                                             const std::vector<BYTE>& hash, DWORD flags) {
    BCRYPT_PKCS1_PADDING_INFO padding{hashAlgorithm.c_str()};
    // Copied so the table receives a mutable buffer, while the caller's hash stays untouched.
    std::vector<BYTE> input = hash;
    Signing signing;
    DWORD size = 0;
    signing.status = table_->SignHash(provider, key, &padding, input.data(), static_cast<DWORD>(input.size()),
                                      nullptr, 0, &size, flags);
    // `firstStatus` first holds the sizing call's status. If that call succeeds, the first real
    // signing attempt overwrites it.
    signing.firstStatus = signing.status;
    if (signing.status != 0) return signing;
    signing.signature.assign(size, 0);
    const auto sign = [&] {
        return table_->SignHash(provider, key, &padding, input.data(), static_cast<DWORD>(input.size()),
                                signing.signature.data(), size, &size, flags);
    };
    signing.status = sign();
    signing.firstStatus = signing.status;
    // When the provider asks for user interaction, `PromptUser` runs with only the silent bit of
    // `flags`. After a successful prompt, signing is retried once.
    if (signing.status == static_cast<SECURITY_STATUS>(NTE_UI_REQUIRED)) {
        signing.prompted = true;
        signing.status =
            table_->PromptUser(provider, key, NCRYPT_SIGN_HASH_OPERATION, flags & NCRYPT_SILENT_FLAG);
        if (signing.status == 0) signing.status = sign();
    }
    // On any failure the signature is emptied, so callers need not inspect `size`.
    signing.signature.resize(signing.status == 0 ? size : 0);
    return signing;
}

}  // namespace zentrak::testing
