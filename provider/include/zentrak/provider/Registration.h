#pragma once
// Self-registration of the provider: the CryptoAPI provider key under HKEY_LOCAL_MACHINE and the CNG
// key storage provider registration, both under the name "Zentrak Cryptographic Provider". Every step
// reports through the provider log and the returned code; nothing raises.
#include "platform/wintypes.h"

namespace zentrak::provider {

inline constexpr const WCHAR* kProviderName = u"Zentrak Cryptographic Provider";
inline constexpr const WCHAR* kProviderParentKey = u"SOFTWARE\\Microsoft\\Cryptography\\Defaults\\Provider";
inline constexpr const WCHAR* kProviderKey =
    u"SOFTWARE\\Microsoft\\Cryptography\\Defaults\\Provider\\Zentrak Cryptographic Provider";
// The file name registered as the key storage provider's image.
inline constexpr const WCHAR* kProviderImageName = u"Zentrak_Provider.so";
inline constexpr const WCHAR* kKeyStorageFunction = u"KEY_STORAGE";
constexpr DWORD kProviderType = 24;  // PROV_RSA_AES

// A Win32 status as an HRESULT: unchanged when 0 or negative, else 0x80070000 with its low 16 bits.
HRESULT hresultFromStatus(LONG status);

// The CryptoAPI part; on any failure the whole registration is undone.
HRESULT registerCSPProvider();
// The CNG part, and its removal.
HRESULT registerKSPProvider();
HRESULT unregisterKSPProvider();

// The registration exports.
HRESULT dllRegisterServer();
HRESULT dllUnregisterServer();
HRESULT registerProviders();
LONG unregisterProviders();
int verifyProvidersInstalled();

}  // namespace zentrak::provider
