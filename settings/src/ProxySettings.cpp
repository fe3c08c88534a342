/*
 * Converts the proxy settings to and from the property keys of proxy.properties and saves them by
 * merging into the file's current lines. The password is stored as base64 of its CryptProtectData
 * form, and plain bytes are wiped once they have been used. Reading falls back to defaults key by
 * key. Saving builds every stored text first, then reads, merges and writes the file while holding
 * a lock file.
 */
#include "zentrak/model/ProxySettings.h"

#include <openssl/crypto.h>

#include <stdexcept>
#include <vector>

#include "platform/dpapi.h"
#include "platform/files.h"
#include "platform/message.h"
#include "platform/text.h"
#include "varn/signer/Encoding.h"
#include "zentrak/model/Paths.h"

namespace zentrak::model {

namespace {

const std::u16string enableKey = u"proxy.enable";
const std::u16string modeKey = u"proxy.mode";
const std::u16string httpKey = u"proxy.address.http";
const std::u16string httpsKey = u"proxy.address.https";
const std::u16string bypassKey = u"proxy.bypass";
const std::u16string initialAuthenticateKey = u"proxy.initialAutenticate";
const std::u16string userNameKey = u"proxy.username";
const std::u16string passwordKey = u"proxy.password";

// Letter case folded as the classic locale does: A-Z only.
bool equalIgnoringCase(const std::u16string& a, const std::u16string& b) {
    if (a.size() != b.size()) return false;
    const auto upper = [](char16_t c) {
        return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - u'a' + u'A') : c;
    };
    for (size_t i = 0; i < a.size(); ++i) {
        if (upper(a[i]) != upper(b[i])) return false;
    }
    return true;
}

// Wipes its bytes when it goes.
struct SecretBytes {
    std::vector<unsigned char> bytes;
    ~SecretBytes() {
        if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
    }
};

std::u16string protectPassword(const std::u16string& password) {
    SecretBytes plain;
    // Each UTF-16 unit is stored low byte first: "A" (0x0041) becomes 0x41, 0x00.
    for (char16_t c : password) {  // UTF-16LE, without the terminating zero
        plain.bytes.push_back(static_cast<unsigned char>(c & 0xFF));
        plain.bytes.push_back(static_cast<unsigned char>(c >> 8));
    }
    DATA_BLOB in{static_cast<DWORD>(plain.bytes.size()), plain.bytes.data()};
    DATA_BLOB out{};
    if (!CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) {
        throw std::runtime_error("Não foi possível proteger a senha do proxy (CryptProtectData)");
    }
    // The system's buffer is copied before LocalFree, and it is the copy that goes to base64.
    std::vector<unsigned char> sealed(out.pbData, out.pbData + out.cbData);
    LocalFree(out.pbData);
    return platform::utf8ToUtf16(varn::signer::encodeBase64(std::move(sealed)));
}

// The password protected in stored; the stored text itself when it is not in that form.
std::u16string unprotectPassword(const std::u16string& stored) {
    // An empty stored text is returned as is, without being decoded.
    if (stored.empty()) return stored;
    std::vector<unsigned char> sealed;
    try {
        sealed = varn::signer::decodeBase64(platform::utf16ToUtf8(stored));
    } catch (const std::exception&) {
        // Text that is not valid base64 counts as a password stored in clear.
        return stored;
    }
    DATA_BLOB in{static_cast<DWORD>(sealed.size()), sealed.data()};
    DATA_BLOB out{};
    if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
        return stored;
    SecretBytes plain;
    plain.bytes.assign(out.pbData, out.pbData + out.cbData);
    // The system's plain buffer is wiped before it is freed, because only the copy in plain is
    // cleansed later.
    OPENSSL_cleanse(out.pbData, out.cbData);
    LocalFree(out.pbData);
    // An odd byte count cannot be UTF-16LE, so the stored text is returned instead.
    if (plain.bytes.size() % 2 != 0) return stored;
    std::u16string password;
    for (size_t i = 0; i < plain.bytes.size(); i += 2) {
        // Pairs are read back low byte first, which reverses protectPassword: 0x41, 0x00 gives
        // "A".
        password.push_back(static_cast<char16_t>(plain.bytes[i] | (plain.bytes[i + 1] << 8)));
    }
    return password;
}

}  // namespace

ProxySettings ProxySettings::fromProperties(const PropertyFile& file) {
    ProxySettings settings;
    const std::u16string enable = propertyValue(file, enableKey);
    // A missing or empty key means enabled. Any other value counts as disabled unless it is TRUE
    // in any case, so "yes" gives false.
    settings.enabled = enable.empty() || equalIgnoringCase(enable, u"TRUE");
    const std::u16string mode = trimProperty(propertyValue(file, modeKey));
    settings.mode = mode.empty() ? u"2" : mode;
    settings.httpAddress = trimProperty(propertyValue(file, httpKey));
    settings.httpsAddress = trimProperty(propertyValue(file, httpsKey));
    settings.bypass = trimProperty(propertyValue(file, bypassKey));
    // An absent value is empty and therefore false, which is the default.
    settings.initialAuthenticate = equalIgnoringCase(propertyValue(file, initialAuthenticateKey), u"TRUE");
    settings.userName = trimProperty(propertyValue(file, userNameKey));
    settings.password = unprotectPassword(propertyValue(file, passwordKey));
    return settings;
}

std::map<std::u16string, std::u16string> ProxySettings::toProperties(const ProxySettings& settings) {
    // An empty password is stored empty rather than protected, so it never calls CryptProtectData.
    return {
        {enableKey, settings.enabled ? u"TRUE" : u"FALSE"},
        {modeKey, settings.mode},
        {httpKey, settings.httpAddress},
        {httpsKey, settings.httpsAddress},
        {bypassKey, settings.bypass},
        {initialAuthenticateKey, settings.initialAuthenticate ? u"TRUE" : u"FALSE"},
        {userNameKey, settings.userName},
        {passwordKey, settings.password.empty() ? std::u16string() : protectPassword(settings.password)},
    };
}

ProxySettings loadProxySettings() {
    return ProxySettings::fromProperties(readProperties(proxyConfigPath()));
}

void saveProxySettings(const ProxySettings& settings) {
    const std::string path = proxyConfigPath();
    PropertyFile fresh;
    // The stored texts, including the protected password, are built before the lock is taken, so a
    // protection failure throws before the file is read or written.
    for (const auto& [key, value] : ProxySettings::toProperties(settings)) setProperty(fresh, key, value);
    // Read, merge and write as one step against another writer.
    platform::FileLock lock(path + ".lock");
    PropertyFile current = readProperties(path);
    // Proxy lines already in the file are replaced in place, missing keys are appended in key
    // order, and all other lines stay.
    mergeProperties(current, fresh);
    writeProperties(current, path);
}

}  // namespace zentrak::model
