#pragma once
// Inside the key stores: key names as file names, key files, RSA operations and handle numbers,
// shared by CNG key storage, the CryptoAPI containers and the PKCS#12 import.
#include <openssl/evp.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/wintypes.h"

namespace platform::keys {

using EvpKey = std::shared_ptr<EVP_PKEY>;

// Longest key or container name, in bytes of UTF-8 (its hex form and the temporary suffix of an
// atomic write must fit a file name).
constexpr size_t kMaxNameBytes = 100;

// Lower-case hex of the UTF-8 name; nothing for an empty, too long or malformed name.
std::optional<std::string> encodedName(std::u16string_view name);

std::string cngFolder();   // keys/cng
std::string capiFolder();  // keys/capi

// A new RSA key with exponent 65537; null on failure.
EvpKey generateRsa(unsigned bits);

// Unencrypted PKCS#8 PEM.
std::string pkcs8Pem(EVP_PKEY* key);

// An RSA private key from PEM text; null for anything else.
EvpKey readRsaPem(const std::string& text);

size_t modulusBytes(EVP_PKEY* key);

// The hash of a CNG algorithm name ("SHA1", "SHA256", "SHA384", "SHA512", "MD5", any letter case).
const EVP_MD* digestOfCngName(std::u16string_view name);

// PKCS#1 version 1.5 signature, big-endian: of the DigestInfo of data under md, or of data as it is
// when md is null. Nothing when the key cannot sign it.
std::optional<std::vector<BYTE>> signPkcs1(EVP_PKEY* key, const EVP_MD* md, const BYTE* data, size_t length);

// PKCS#1 version 1.5 decryption; nothing on failure.
std::optional<std::vector<BYTE>> decryptPkcs1(EVP_PKEY* key, const BYTE* data, size_t length);

// A handle value never handed out before in this process.
ULONG_PTR newHandle();

// CryptoAPI containers of MS_ENH_RSA_AES_PROV_W (capi.cpp): a new container holding key as its key of
// keySpec. FALSE with the last error set (NTE_EXISTS when the container exists).
BOOL createContainerWithKey(const std::u16string& container, DWORD keySpec, EVP_PKEY* key);

// Removes a container and its keys; missing is not an error.
void removeContainer(const std::u16string& container);

}  // namespace platform::keys
