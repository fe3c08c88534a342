/*
 * Declares the binary interface between the router and a key storage provider: plain records for
 * algorithm names, key names, parameter buffers and PSS padding, one function-pointer type per
 * operation, and the table that gathers them. The router gets the table by calling a
 * GetKeyStorageInterfaceFn with a provider name and then calls its entries. Every key, secret or
 * property entry takes the provider handle from OpenProvider as its first argument, next to the
 * object handle, so that handle goes with each later call on that provider.
 */
#pragma once
// The key storage provider interface: the function table that a CNG key storage provider hands to the
// router through its GetKeyStorageInterface export, and the types of its entries. Every entry returns
// a SECURITY_STATUS (0 for success).
#include "platform/bcryptkeys.h"
#include "platform/ncrypt.h"
#include "platform/wintypes.h"

using NCRYPT_SECRET_HANDLE = ULONG_PTR;

// The operation text matches the public signing function's name; a value of this kind fits the
// pszOperation parameter of NCryptPromptUserFn.
inline constexpr const WCHAR* NCRYPT_SIGN_HASH_OPERATION = u"NCryptSignHash";

// These go into the table's Version field; the pair 2 and 0 is the interface version that the
// table layout below follows.
constexpr USHORT NCRYPT_KEY_STORAGE_INTERFACE_VERSION_MAJOR = 2;
constexpr USHORT NCRYPT_KEY_STORAGE_INTERFACE_VERSION_MINOR = 0;

// Two 16-bit parts with the major one first, so the record is four bytes and sits at the very
// start of the function table.
struct BCRYPT_INTERFACE_VERSION {
    USHORT MajorVersion;
    USHORT MinorVersion;
};

// One typed parameter: BufferType says what pvBuffer holds and cbBuffer gives its length in bytes,
// so the length comes from cbBuffer and not from the data.
struct NCryptBuffer {
    ULONG cbBuffer;
    ULONG BufferType;
    void* pvBuffer;
};

// A parameter list in which pBuffers points to cBuffers consecutive NCryptBuffer records and
// ulVersion tags the layout. ImportKey, ExportKey, DeriveKey and KeyDerivation take their
// parameters in this form. With cBuffers 0 there are no entries to read.
struct NCryptBufferDesc {
    ULONG ulVersion;
    ULONG cBuffers;
    NCryptBuffer* pBuffers;
};

// One algorithm as EnumAlgorithms reports it: that entry sets *ppAlgList to an array of these and
// *pdwAlgCount to its length, for example 3 records for 3 algorithms.
struct NCryptAlgorithmName {
    LPWSTR pszName;
    DWORD dwClass;
    DWORD dwAlgOperations;
    DWORD dwFlags;
};

// One key as EnumKeys reports it through *ppKeyName. The ppEnumState pointer carries the
// enumeration's position from one call to the next, so passing back the same state continues the
// listing.
struct NCryptKeyName {
    LPWSTR pszName;
    LPWSTR pszAlgid;
    DWORD dwLegacyKeySpec;
    DWORD dwFlags;
};

// The PSS padding record of BCRYPT_PAD_PSS.
struct BCRYPT_PSS_PADDING_INFO {
    // The hash algorithm's name, as in BCRYPT_PKCS1_PADDING_INFO; cbSalt is the salt length in
    // bytes.
    LPCWSTR pszAlgId;
    ULONG cbSalt;
};

using NCryptOpenStorageProviderFn = SECURITY_STATUS (*)(NCRYPT_PROV_HANDLE* phProvider,
                                                        LPCWSTR pszProviderName, DWORD dwFlags);
using NCryptOpenKeyFn = SECURITY_STATUS (*)(NCRYPT_PROV_HANDLE hProvider, NCRYPT_KEY_HANDLE* phKey,
                                            LPCWSTR pszKeyName, DWORD dwLegacyKeySpec, DWORD dwFlags);
using NCryptCreatePersistedKeyFn = SECURITY_STATUS (*)(NCRYPT_PROV_HANDLE hProvider, NCRYPT_KEY_HANDLE* phKey,
                                                       LPCWSTR pszAlgId, LPCWSTR pszKeyName,
                                                       DWORD dwLegacyKeySpec, DWORD dwFlags);
using NCryptGetProviderPropertyFn = SECURITY_STATUS (*)(NCRYPT_PROV_HANDLE hProvider, LPCWSTR pszProperty,
                                                        BYTE* pbOutput, DWORD cbOutput, DWORD* pcbResult,
                                                        DWORD dwFlags);
using NCryptGetKeyPropertyFn = SECURITY_STATUS (*)(NCRYPT_PROV_HANDLE hProvider, NCRYPT_KEY_HANDLE hKey,
                                                   LPCWSTR pszProperty, BYTE* pbOutput, DWORD cbOutput,
                                                   DWORD* pcbResult, DWORD dwFlags);
using NCryptSetProviderPropertyFn = SECURITY_STATUS (*)(NCRYPT_PROV_HANDLE hProvider, LPCWSTR pszProperty,
                                                        BYTE* pbInput, DWORD cbInput, DWORD dwFlags);
using NCryptSetKeyPropertyFn = SECURITY_STATUS (*)(NCRYPT_PROV_HANDLE hProvider, NCRYPT_KEY_HANDLE hKey,
                                                   LPCWSTR pszProperty, BYTE* pbInput, DWORD cbInput,
                                                   DWORD dwFlags);
using NCryptFinalizeKeyFn = SECURITY_STATUS (*)(NCRYPT_PROV_HANDLE hProvider, NCRYPT_KEY_HANDLE hKey,
                                                DWORD dwFlags);
using NCryptDeleteKeyFn = SECURITY_STATUS (*)(NCRYPT_PROV_HANDLE hProvider, NCRYPT_KEY_HANDLE hKey,
                                              DWORD dwFlags);
using NCryptFreeProviderFn = SECURITY_STATUS (*)(NCRYPT_PROV_HANDLE hProvider);
using NCryptFreeKeyFn = SECURITY_STATUS (*)(NCRYPT_PROV_HANDLE hProvider, NCRYPT_KEY_HANDLE hKey);
using NCryptFreeBufferFn = SECURITY_STATUS (*)(void* pvInput);
using NCryptEncryptFn = SECURITY_STATUS (*)(NCRYPT_PROV_HANDLE hProvider, NCRYPT_KEY_HANDLE hKey,
                                            BYTE* pbInput, DWORD cbInput, void* pPaddingInfo, BYTE* pbOutput,
                                            DWORD cbOutput, DWORD* pcbResult, DWORD dwFlags);
using NCryptDecryptFn = NCryptEncryptFn;
using NCryptIsAlgSupportedFn = SECURITY_STATUS (*)(NCRYPT_PROV_HANDLE hProvider, LPCWSTR pszAlgId,
                                                   DWORD dwFlags);
using NCryptEnumAlgorithmsFn = SECURITY_STATUS (*)(NCRYPT_PROV_HANDLE hProvider, DWORD dwAlgClass,
                                                   DWORD* pdwAlgCount, NCryptAlgorithmName** ppAlgList,
                                                   DWORD dwFlags);
using NCryptEnumKeysFn = SECURITY_STATUS (*)(NCRYPT_PROV_HANDLE hProvider, LPCWSTR pszScope,
                                             NCryptKeyName** ppKeyName, void** ppEnumState, DWORD dwFlags);
using NCryptImportKeyFn = SECURITY_STATUS (*)(NCRYPT_PROV_HANDLE hProvider, NCRYPT_KEY_HANDLE hImportKey,
                                              LPCWSTR pszBlobType, NCryptBufferDesc* pParameterList,
                                              NCRYPT_KEY_HANDLE* phKey, BYTE* pbData, DWORD cbData,
                                              DWORD dwFlags);
using NCryptExportKeyFn = SECURITY_STATUS (*)(NCRYPT_PROV_HANDLE hProvider, NCRYPT_KEY_HANDLE hKey,
                                              NCRYPT_KEY_HANDLE hExportKey, LPCWSTR pszBlobType,
                                              NCryptBufferDesc* pParameterList, BYTE* pbOutput,
                                              DWORD cbOutput, DWORD* pcbResult, DWORD dwFlags);
using NCryptSignHashFn = SECURITY_STATUS (*)(NCRYPT_PROV_HANDLE hProvider, NCRYPT_KEY_HANDLE hKey,
                                             void* pPaddingInfo, BYTE* pbHashValue, DWORD cbHashValue,
                                             BYTE* pbSignature, DWORD cbSignature, DWORD* pcbResult,
                                             DWORD dwFlags);
using NCryptVerifySignatureFn = SECURITY_STATUS (*)(NCRYPT_PROV_HANDLE hProvider, NCRYPT_KEY_HANDLE hKey,
                                                    void* pPaddingInfo, BYTE* pbHashValue, DWORD cbHashValue,
                                                    BYTE* pbSignature, DWORD cbSignature, DWORD dwFlags);
using NCryptPromptUserFn = SECURITY_STATUS (*)(NCRYPT_PROV_HANDLE hProvider, NCRYPT_KEY_HANDLE hKey,
                                               LPCWSTR pszOperation, DWORD dwFlags);
using NCryptNotifyChangeKeyFn = SECURITY_STATUS (*)(NCRYPT_PROV_HANDLE hProvider, HANDLE* phEvent,
                                                    DWORD dwFlags);
using NCryptSecretAgreementFn = SECURITY_STATUS (*)(NCRYPT_PROV_HANDLE hProvider, NCRYPT_KEY_HANDLE hPrivKey,
                                                    NCRYPT_KEY_HANDLE hPubKey,
                                                    NCRYPT_SECRET_HANDLE* phAgreedSecret, DWORD dwFlags);
using NCryptDeriveKeyFn = SECURITY_STATUS (*)(NCRYPT_PROV_HANDLE hProvider,
                                              NCRYPT_SECRET_HANDLE hSharedSecret, LPCWSTR pwszKDF,
                                              NCryptBufferDesc* pParameterList, BYTE* pbDerivedKey,
                                              DWORD cbDerivedKey, DWORD* pcbResult, ULONG dwFlags);
using NCryptFreeSecretFn = SECURITY_STATUS (*)(NCRYPT_PROV_HANDLE hProvider,
                                               NCRYPT_SECRET_HANDLE hSharedSecret);
using NCryptKeyDerivationFn = SECURITY_STATUS (*)(NCRYPT_PROV_HANDLE hProvider, NCRYPT_KEY_HANDLE hKey,
                                                  NCryptBufferDesc* pParameterList, BYTE* pbDerivedKey,
                                                  DWORD cbDerivedKey, DWORD* pcbResult, ULONG dwFlags);

// The interface version (2.0) and the 27 entries, in this order.
struct NCRYPT_KEY_STORAGE_FUNCTION_TABLE {
    // Entries are found by position and not by name: code built against this layout reads each
    // pointer at a fixed offset, so inserting, removing or reordering a field changes which
    // function each call reaches.
    BCRYPT_INTERFACE_VERSION Version;
    NCryptOpenStorageProviderFn OpenProvider;
    NCryptOpenKeyFn OpenKey;
    NCryptCreatePersistedKeyFn CreatePersistedKey;
    NCryptGetProviderPropertyFn GetProviderProperty;
    NCryptGetKeyPropertyFn GetKeyProperty;
    NCryptSetProviderPropertyFn SetProviderProperty;
    NCryptSetKeyPropertyFn SetKeyProperty;
    // Finalising comes after CreatePersistedKey and any SetKeyProperty calls, just as
    // NCryptFinalizeKey follows NCryptSetProperty in ncrypt.h.
    NCryptFinalizeKeyFn FinalizeKey;
    NCryptDeleteKeyFn DeleteKey;
    NCryptFreeProviderFn FreeProvider;
    NCryptFreeKeyFn FreeKey;
    // This is the only entry without a provider handle; it takes just the buffer to release.
    NCryptFreeBufferFn FreeBuffer;
    NCryptEncryptFn Encrypt;
    // Shares Encrypt's pointer type, so both take the same parameters: input bytes, padding
    // record, an output buffer with its capacity, and *pcbResult for the length.
    NCryptDecryptFn Decrypt;
    NCryptIsAlgSupportedFn IsAlgSupported;
    NCryptEnumAlgorithmsFn EnumAlgorithms;
    NCryptEnumKeysFn EnumKeys;
    NCryptImportKeyFn ImportKey;
    NCryptExportKeyFn ExportKey;
    NCryptSignHashFn SignHash;
    NCryptVerifySignatureFn VerifySignature;
    NCryptPromptUserFn PromptUser;
    NCryptNotifyChangeKeyFn NotifyChangeKey;
    // Produces an NCRYPT_SECRET_HANDLE that DeriveKey turns into key bytes and FreeSecret then
    // releases, in that order.
    NCryptSecretAgreementFn SecretAgreement;
    NCryptDeriveKeyFn DeriveKey;
    NCryptFreeSecretFn FreeSecret;
    // Derives bytes straight from a key handle and an NCryptBufferDesc of parameters, without the
    // secret handle that DeriveKey needs.
    NCryptKeyDerivationFn KeyDerivation;
};

// The export through which the router asks a key storage provider for its table.
using GetKeyStorageInterfaceFn = NTSTATUS (*)(LPCWSTR pszProviderName,
                                              NCRYPT_KEY_STORAGE_FUNCTION_TABLE** ppFunctionTable,
                                              DWORD dwFlags);
