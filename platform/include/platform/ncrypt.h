#pragma once
// CNG key storage: the current user's "Microsoft Software Key Storage Provider" with persisted RSA
// keys. A key is the file keys/cng/<lower-case hex of the UTF-8 key name>.pem (unencrypted PKCS#8,
// 0600 in a 0700 folder); a PKCS#8 PEM written there by hand is a key too. Every function returns a
// SECURITY_STATUS (ERROR_SUCCESS or an NTE_* code) and sets the same code as the last error on failure.
#include "platform/bcryptkeys.h"
#include "platform/wintypes.h"

using NCRYPT_HANDLE = ULONG_PTR;
using NCRYPT_PROV_HANDLE = ULONG_PTR;
using NCRYPT_KEY_HANDLE = ULONG_PTR;

inline constexpr const WCHAR* MS_KEY_STORAGE_PROVIDER = u"Microsoft Software Key Storage Provider";
inline constexpr const WCHAR* NCRYPT_RSA_ALGORITHM = u"RSA";
inline constexpr const WCHAR* NCRYPT_ALGORITHM_GROUP_PROPERTY = u"Algorithm Group";
inline constexpr const WCHAR* NCRYPT_LENGTH_PROPERTY = u"Length";
inline constexpr const WCHAR* NCRYPT_EXPORT_POLICY_PROPERTY = u"Export Policy";

constexpr DWORD NCRYPT_SILENT_FLAG = 0x00000040;
constexpr DWORD NCRYPT_PERSIST_FLAG = 0x80000000;
constexpr DWORD NCRYPT_PAD_PKCS1_FLAG = 0x00000002;

constexpr DWORD NCRYPT_ALLOW_EXPORT_FLAG = 0x00000001;
constexpr DWORD NCRYPT_ALLOW_PLAINTEXT_EXPORT_FLAG = 0x00000002;

// Only MS_KEY_STORAGE_PROVIDER (or null, the same); another name gives NTE_BAD_PROVIDER.
SECURITY_STATUS NCryptOpenStorageProvider(NCRYPT_PROV_HANDLE* phProvider, LPCWSTR pszProviderName,
                                          DWORD dwFlags);

// A new RSA key of that name, persisted by NCryptFinalizeKey. NTE_EXISTS when a key of that name
// exists (it is never overwritten); NTE_NOT_SUPPORTED for another algorithm or no name;
// NTE_INVALID_PARAMETER for a name too long to store (more than 100 bytes of UTF-8).
SECURITY_STATUS NCryptCreatePersistedKey(NCRYPT_PROV_HANDLE hProvider, NCRYPT_KEY_HANDLE* phKey,
                                         LPCWSTR pszAlgId, LPCWSTR pszKeyName, DWORD dwLegacyKeySpec,
                                         DWORD dwFlags);

// Before finalising: "Length" (a DWORD: 512 to 16384 bits in steps of 64), "Export Policy" (a DWORD)
// and "Algorithm Group" (must be "RSA"). Flags: NCRYPT_PERSIST_FLAG and NCRYPT_SILENT_FLAG.
SECURITY_STATUS NCryptSetProperty(NCRYPT_HANDLE hObject, LPCWSTR pszProperty, const BYTE* pbInput,
                                  DWORD cbInput, DWORD dwFlags);

// Generates the key (exponent 65537) and writes it; NTE_EXISTS when another one took the name meanwhile.
SECURITY_STATUS NCryptFinalizeKey(NCRYPT_KEY_HANDLE hKey, DWORD dwFlags);

// NTE_BAD_KEYSET when no key has that name.
SECURITY_STATUS NCryptOpenKey(NCRYPT_PROV_HANDLE hProvider, NCRYPT_KEY_HANDLE* phKey, LPCWSTR pszKeyName,
                              DWORD dwLegacyKeySpec, DWORD dwFlags);

// Only BCRYPT_RSAPUBLIC_BLOB: a BCRYPT_RSAKEY_BLOB, the exponent and the modulus. Without pbOutput
// *pcbResult receives the size; a smaller cbOutput gives NTE_BUFFER_TOO_SMALL.
SECURITY_STATUS NCryptExportKey(NCRYPT_KEY_HANDLE hKey, NCRYPT_KEY_HANDLE hExportKey, LPCWSTR pszBlobType,
                                void* pParameterList, BYTE* pbOutput, DWORD cbOutput, DWORD* pcbResult,
                                DWORD dwFlags);

// PKCS#1 version 1.5 only (NCRYPT_PAD_PKCS1_FLAG): with a BCRYPT_PKCS1_PADDING_INFO naming a hash
// ("SHA1", "SHA256", "SHA384", "SHA512", "MD5", any letter case) the hash's DigestInfo is signed,
// otherwise the bytes as they are. Size query and NTE_BUFFER_TOO_SMALL as for NCryptExportKey.
SECURITY_STATUS NCryptSignHash(NCRYPT_KEY_HANDLE hKey, void* pPaddingInfo, const BYTE* pbHashValue,
                               DWORD cbHashValue, BYTE* pbSignature, DWORD cbSignature, DWORD* pcbResult,
                               DWORD dwFlags);

// PKCS#1 version 1.5 only. Without pbOutput *pcbResult receives the largest size (the modulus size).
SECURITY_STATUS NCryptDecrypt(NCRYPT_KEY_HANDLE hKey, const BYTE* pbInput, DWORD cbInput, void* pPaddingInfo,
                              BYTE* pbOutput, DWORD cbOutput, DWORD* pcbResult, DWORD dwFlags);

// Frees a provider or key handle; NTE_INVALID_HANDLE for one that is not open.
SECURITY_STATUS NCryptFreeObject(NCRYPT_HANDLE hObject);
