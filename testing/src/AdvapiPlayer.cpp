/*
 * Finds the provider library through the machine registry, checking its "Type" before reading its
 * "Image Path", opens it with dlopen for the object's lifetime, and calls its CP entry points
 * directly. Each wrapper looks up its entry point by name on every call and runs it through play,
 * which turns the BOOL result and last error into a CspOutcome. A missing export therefore shows
 * as ERROR_CALL_NOT_IMPLEMENTED rather than a call through null. hashValue and signature add the
 * two-call pattern on top: ask for the length with a null buffer, then fill a buffer of that size.
 */
#include "zentrak/testing/AdvapiPlayer.h"

#include <dlfcn.h>

#include <stdexcept>

#include "platform/capi.h"
#include "platform/lasterror.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "platform/winerror.h"

namespace zentrak::testing {

namespace {

// Must exist under HKEY_LOCAL_MACHINE before an AdvapiPlayer can be made; registeredImagePath
// reads its "Image Path" and "Type" values.
constexpr const WCHAR* kProviderKey =
    u"SOFTWARE\\Microsoft\\Cryptography\\Defaults\\Provider\\Zentrak Cryptographic Provider";
// Also written into the caller description, so the provider is told the same type the registry
// holds.
constexpr DWORD kProviderType = 24;  // PROV_RSA_AES

// Throws runtime_error when the key is missing, when the path value is missing or not REG_SZ, or
// when the type differs from kProviderType. Both values are read before any check, so the key is
// closed once, before the first throw can leave it open.
std::string registeredImagePath() {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kProviderKey, 0, KEY_READ, &key) != ERROR_SUCCESS) {
        throw std::runtime_error("the CryptoAPI provider is not registered");
    }
    WCHAR path[1024] = {};
    // One WCHAR short of the buffer (2046 of 2048 bytes), so even a value that fills it leaves the
    // last character zero and the path stays terminated.
    DWORD size = sizeof path - sizeof(WCHAR);
    DWORD type = 0;
    DWORD providerType = 0;
    DWORD typeSize = sizeof providerType;
    const LONG pathRead =
        RegQueryValueExW(key, u"Image Path", nullptr, &type, reinterpret_cast<BYTE*>(path), &size);
    const LONG typeRead =
        RegQueryValueExW(key, u"Type", nullptr, nullptr, reinterpret_cast<BYTE*>(&providerType), &typeSize);
    RegCloseKey(key);
    if (pathRead != ERROR_SUCCESS || type != REG_SZ) throw std::runtime_error("no \"Image Path\" registered");
    if (typeRead != ERROR_SUCCESS || providerType != kProviderType) {
        throw std::runtime_error("the registered provider type is not PROV_RSA_AES");
    }
    // dlopen takes a narrow path, hence UTF-8.
    return platform::utf16ToUtf8(path);
}

// What CryptoAPI tells a provider about its caller.
VTableProvStruc callerDescription() {
    // Static storage: the returned struct only points at this buffer, so it must outlive every
    // call the struct is passed to.
    static char name[] = "Zentrak Cryptographic Provider";
    VTableProvStruc description{};
    description.Version = 3;
    description.dwProvType = kProviderType;
    description.pszProvName = name;
    return description;
}

// Calls a resolved entry point and packs its result: ok from the BOOL, and the last error only on
// failure (0 on success). Clearing the last error first keeps a stale code from an earlier call
// out of a failure that sets none. A null function, which dlsym gives for a missing export, yields
// {false, ERROR_CALL_NOT_IMPLEMENTED} without calling anything.
template <typename Function, typename... Arguments>
CspOutcome play(Function function, Arguments... arguments) {
    if (!function) return {false, ERROR_CALL_NOT_IMPLEMENTED};
    SetLastError(0);
    const BOOL result = function(arguments...);
    return {result != FALSE, result ? 0 : GetLastError()};
}

}  // namespace

// Throws when the registry entry is wrong or dlopen fails. RTLD_NOW makes unresolved symbols in
// the library fail here instead of at the first call.
AdvapiPlayer::AdvapiPlayer() : imagePath_(registeredImagePath()) {
    library_ = ::dlopen(imagePath_.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library_) throw std::runtime_error(std::string("the provider does not load: ") + ::dlerror());
}

AdvapiPlayer::~AdvapiPlayer() {
    if (library_) ::dlclose(library_);
}

// Null when the provider does not export the name; play turns that into a failed outcome.
void* AdvapiPlayer::function(const char* name) const {
    return ::dlsym(library_, name);
}

template <typename Function>
Function AdvapiPlayer::resolve(const char* name) const {
    return reinterpret_cast<Function>(function(name));
}

// The provider writes the new handle into context. The caller description is a local that lives
// only for this call.
CspOutcome AdvapiPlayer::acquireContext(HCRYPTPROV& context, const char* container, DWORD flags) {
    VTableProvStruc caller = callerDescription();
    return play(resolve<CPAcquireContextFn>("CPAcquireContext"), &context, container, flags, &caller);
}

CspOutcome AdvapiPlayer::releaseContext(HCRYPTPROV context, DWORD flags) {
    return play(resolve<CPReleaseContextFn>("CPReleaseContext"), context, flags);
}

CspOutcome AdvapiPlayer::getProvParam(HCRYPTPROV context, DWORD param, BYTE* data, DWORD* length,
                                      DWORD flags) {
    return play(resolve<CPGetProvParamFn>("CPGetProvParam"), context, param, data, length, flags);
}

CspOutcome AdvapiPlayer::getUserKey(HCRYPTPROV context, DWORD keySpec, HCRYPTKEY& key) {
    return play(resolve<CPGetUserKeyFn>("CPGetUserKey"), context, keySpec, &key);
}

CspOutcome AdvapiPlayer::createHash(HCRYPTPROV context, ALG_ID algorithm, HCRYPTHASH& hash, DWORD flags) {
    // A zero key handle is passed, so only keyless hashes are made here.
    return play(resolve<CPCreateHashFn>("CPCreateHash"), context, algorithm, HCRYPTKEY{0}, flags, &hash);
}

CspOutcome AdvapiPlayer::hashData(HCRYPTPROV context, HCRYPTHASH hash, const std::string& data, DWORD flags) {
    return play(resolve<CPHashDataFn>("CPHashData"), context, hash,
                reinterpret_cast<const BYTE*>(data.data()), static_cast<DWORD>(data.size()), flags);
}

CspOutcome AdvapiPlayer::getHashParam(HCRYPTPROV context, HCRYPTHASH hash, DWORD param, BYTE* data,
                                      DWORD* length, DWORD flags) {
    return play(resolve<CPGetHashParamFn>("CPGetHashParam"), context, hash, param, data, length, flags);
}

CspOutcome AdvapiPlayer::setHashParam(HCRYPTPROV context, HCRYPTHASH hash, DWORD param, const BYTE* data,
                                      DWORD flags) {
    return play(resolve<CPSetHashParamFn>("CPSetHashParam"), context, hash, param, data, flags);
}

CspOutcome AdvapiPlayer::signHash(HCRYPTPROV context, HCRYPTHASH hash, DWORD keySpec, BYTE* signature,
                                  DWORD* length, DWORD flags) {
    // The description argument is always null here. With a null signature buffer the provider only
    // reports the needed length, which signature() relies on.
    return play(resolve<CPSignHashFn>("CPSignHash"), context, hash, keySpec, LPCWSTR{nullptr}, flags,
                signature, length);
}

CspOutcome AdvapiPlayer::destroyHash(HCRYPTPROV context, HCRYPTHASH hash) {
    return play(resolve<CPDestroyHashFn>("CPDestroyHash"), context, hash);
}

CspOutcome AdvapiPlayer::duplicateHash(HCRYPTPROV context, HCRYPTHASH hash, HCRYPTHASH& copy) {
    // The reserved pointer and flags go as null and zero; the new handle comes back through copy.
    return play(resolve<CPDuplicateHashFn>("CPDuplicateHash"), context, hash, static_cast<DWORD*>(nullptr),
                DWORD{0}, &copy);
}

CspOutcome AdvapiPlayer::exportKey(HCRYPTPROV context, HCRYPTKEY key, DWORD blobType, BYTE* data,
                                   DWORD* length, DWORD flags) {
    // No exchange key is given (zero handle), so the blob is exported without one.
    return play(resolve<CPExportKeyFn>("CPExportKey"), context, key, HCRYPTKEY{0}, blobType, flags, data,
                length);
}

CspOutcome AdvapiPlayer::getKeyParam(HCRYPTPROV context, HCRYPTKEY key, DWORD param, BYTE* data,
                                     DWORD* length, DWORD flags) {
    return play(resolve<CPGetKeyParamFn>("CPGetKeyParam"), context, key, param, data, length, flags);
}

CspOutcome AdvapiPlayer::setKeyParam(HCRYPTPROV context, HCRYPTKEY key, DWORD param, const BYTE* data,
                                     DWORD flags) {
    return play(resolve<CPSetKeyParamFn>("CPSetKeyParam"), context, key, param, data, flags);
}

CspOutcome AdvapiPlayer::duplicateKey(HCRYPTPROV context, HCRYPTKEY key, HCRYPTKEY& copy) {
    return play(resolve<CPDuplicateKeyFn>("CPDuplicateKey"), context, key, static_cast<DWORD*>(nullptr),
                DWORD{0}, &copy);
}

// The first call with a null buffer learns the length; the second fills a buffer of that size.
// outcome keeps the last call's result. On any failure the vector is empty; on success it is
// trimmed to the length the second call reports.
std::vector<BYTE> AdvapiPlayer::hashValue(HCRYPTPROV context, HCRYPTHASH hash, CspOutcome& outcome) {
    DWORD length = 0;
    outcome = getHashParam(context, hash, HP_HASHVAL, nullptr, &length);
    if (!outcome.ok) return {};
    std::vector<BYTE> value(length);
    outcome = getHashParam(context, hash, HP_HASHVAL, value.data(), &length);
    value.resize(outcome.ok ? length : 0);
    return value;
}

// Same two-call pattern as hashValue, using CPSignHash with the chosen key spec. An empty vector
// with outcome.ok false means signing failed at either step.
std::vector<BYTE> AdvapiPlayer::signature(HCRYPTPROV context, HCRYPTHASH hash, CspOutcome& outcome,
                                          DWORD keySpec) {
    DWORD length = 0;
    outcome = signHash(context, hash, keySpec, nullptr, &length);
    if (!outcome.ok) return {};
    std::vector<BYTE> bytes(length);
    outcome = signHash(context, hash, keySpec, bytes.data(), &length);
    bytes.resize(outcome.ok ? length : 0);
    return bytes;
}

}  // namespace zentrak::testing
