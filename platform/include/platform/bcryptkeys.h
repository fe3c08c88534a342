#pragma once
// The BCrypt key blob and padding record that CNG key storage uses.
#include "platform/wintypes.h"

inline constexpr const WCHAR* BCRYPT_RSAPUBLIC_BLOB = u"RSAPUBLICBLOB";

constexpr ULONG BCRYPT_RSAPUBLIC_MAGIC = 0x31415352;  // "RSA1"

// Header of an RSA key blob; for a public blob the exponent and the modulus follow, big-endian.
struct BCRYPT_RSAKEY_BLOB {
    ULONG Magic;
    ULONG BitLength;
    ULONG cbPublicExp;
    ULONG cbModulus;
    ULONG cbPrime1;
    ULONG cbPrime2;
};

constexpr ULONG BCRYPT_PAD_NONE = 0x00000001;
constexpr ULONG BCRYPT_PAD_PKCS1 = 0x00000002;
constexpr ULONG BCRYPT_PAD_OAEP = 0x00000004;
constexpr ULONG BCRYPT_PAD_PSS = 0x00000008;

// pszAlgId names the hash ("SHA1", "SHA256", ...) whose DigestInfo is signed; null signs the bytes as
// they are.
struct BCRYPT_PKCS1_PADDING_INFO {
    LPCWSTR pszAlgId;
};
