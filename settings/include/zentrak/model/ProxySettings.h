#pragma once
// The user's proxy settings, kept in proxy.properties (proxyConfigPath). The password is stored
// protected for the user (CryptProtectData) as base64, never in clear.
#include <map>
#include <string>

#include "zentrak/model/PropertyFile.h"

namespace zentrak::model {

struct ProxySettings {
    bool enabled = true;               // "proxy.enable"
    std::u16string mode = u"2";        // "proxy.mode": "1" none, "2" the system's, "3" httpsAddress
    std::u16string httpAddress;        // "proxy.address.http", host:port
    std::u16string httpsAddress;       // "proxy.address.https", host:port
    std::u16string bypass;             // "proxy.bypass"
    bool initialAuthenticate = false;  // "proxy.initialAutenticate"
    std::u16string userName;           // "proxy.username"
    std::u16string password;           // "proxy.password"

    // Reads the settings; absent or empty keys give the defaults above. A stored password that is not
    // in protected form (or cannot be unprotected) is taken as it stands.
    static ProxySettings fromProperties(const PropertyFile& file);

    // All eight keys with their stored texts: booleans as "TRUE" or "FALSE", a non-empty password
    // protected. Throws std::runtime_error when the password cannot be protected.
    static std::map<std::u16string, std::u16string> toProperties(const ProxySettings& settings);
};

// The settings in proxy.properties; the defaults when the file is missing or unreadable.
ProxySettings loadProxySettings();

// Writes the settings into proxy.properties: existing proxy lines are replaced in place, missing ones
// appended; comments and other keys stay. Throws when the settings could not be saved.
void saveProxySettings(const ProxySettings& settings);

}  // namespace zentrak::model
