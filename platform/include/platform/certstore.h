#pragma once
// The current user's certificate stores "MY", "AddressBook", "CA" and "ROOT" and certificate contexts.
// A system store is the folder certstores/<STORE>/ (see platform/README.md), shared by processes:
// every change is written atomically under the store's file lock, and an enumeration goes on while
// entries are added or deleted. Contexts are reference-counted and keep their store open.
#include "platform/cryptblob.h"
#include "platform/wintypes.h"

using HCERTSTORE = void*;
using HCRYPTPROV_LEGACY = ULONG_PTR;

struct CERT_INFO;  // not decoded here: pCertInfo is always null

struct CERT_CONTEXT {
    DWORD dwCertEncodingType;
    BYTE* pbCertEncoded;
    DWORD cbCertEncoded;
    CERT_INFO* pCertInfo;
    HCERTSTORE hCertStore;
};
using PCERT_CONTEXT = CERT_CONTEXT*;
using PCCERT_CONTEXT = const CERT_CONTEXT*;

struct CRYPT_KEY_PROV_PARAM {
    DWORD dwParam;
    BYTE* pbData;
    DWORD cbData;
    DWORD dwFlags;
};

// The key-provider record (CERT_KEY_PROV_INFO_PROP_ID). dwProvType 0 names a CNG key storage provider.
struct CRYPT_KEY_PROV_INFO {
    LPWSTR pwszContainerName;
    LPWSTR pwszProvName;
    DWORD dwProvType;
    DWORD dwFlags;
    DWORD cProvParam;
    CRYPT_KEY_PROV_PARAM* rgProvParam;
    DWORD dwKeySpec;
};
using PCRYPT_KEY_PROV_INFO = CRYPT_KEY_PROV_INFO*;

constexpr DWORD X509_ASN_ENCODING = 0x00000001;
constexpr DWORD PKCS_7_ASN_ENCODING = 0x00010000;

constexpr DWORD CERT_FIND_SHA1_HASH = 0x00010000;

constexpr DWORD CERT_STORE_ADD_ALWAYS = 4;
constexpr DWORD CERT_STORE_ADD_NEWER = 6;

constexpr DWORD CERT_KEY_PROV_INFO_PROP_ID = 2;
constexpr DWORD CERT_SHA1_HASH_PROP_ID = 3;
constexpr DWORD CERT_FRIENDLY_NAME_PROP_ID = 11;

// Opens one of "MY", "AddressBook", "CA", "ROOT" (any letter case) of the current user, creating
// its folder when missing. hProv must be 0. Null with ERROR_FILE_NOT_FOUND for another name, or the
// error of creating the folder.
HCERTSTORE CertOpenSystemStoreW(HCRYPTPROV_LEGACY hProv, LPCWSTR szSubsystemProtocol);

// Releases one handle; the store lives on while contexts of it exist. Only flags 0.
// TRUE for a null handle; FALSE with ERROR_INVALID_HANDLE for an unknown one.
BOOL CertCloseStore(HCERTSTORE hCertStore, DWORD dwFlags);

// A context of a certificate outside any store (its properties live in memory). Null with
// E_INVALIDARG without X509_ASN_ENCODING, CRYPT_E_ASN1_BADTAG for bytes that are no certificate.
PCCERT_CONTEXT CertCreateCertificateContext(DWORD dwCertEncodingType, const BYTE* pbCertEncoded,
                                            DWORD cbCertEncoded);

PCCERT_CONTEXT CertDuplicateCertificateContext(PCCERT_CONTEXT pCertContext);

// Releases one reference; TRUE also for null.
BOOL CertFreeCertificateContext(PCCERT_CONTEXT pCertContext);

// Only CERT_FIND_SHA1_HASH with a CRYPT_HASH_BLOB of 20 bytes. A store holds one entry per hash, so a
// search that starts after a previous context finds nothing. pPrevCertContext is always freed.
// Null with CRYPT_E_NOT_FOUND when no entry matches.
PCCERT_CONTEXT CertFindCertificateInStore(HCERTSTORE hCertStore, DWORD dwCertEncodingType, DWORD dwFindFlags,
                                          DWORD dwFindType, const void* pvFindPara,
                                          PCCERT_CONTEXT pPrevCertContext);

// The entry after pPrevContext (the first for null), which is always freed. A system store is walked
// in the order of the entries' SHA-1 hashes, a memory store in the order of addition; entries added
// or deleted meanwhile do not disturb the walk. Null with CRYPT_E_NOT_FOUND at the end.
PCCERT_CONTEXT CertEnumCertificatesInStore(HCERTSTORE hCertStore, PCCERT_CONTEXT pPrevCertContext);

// Deletes the context's entry (and its properties) from its store and frees the context, also on
// failure. An entry that is already gone is not an error.
BOOL CertDeleteCertificateFromStore(PCCERT_CONTEXT pCertContext);

// dwAddDisposition: CERT_STORE_ADD_NEWER (an entry with the same SHA-1 hash is kept and the call fails
// with CRYPT_E_EXISTS) or CERT_STORE_ADD_ALWAYS (the entry is written anew: certificate and the added
// context's properties). ppCertContext, when given, receives the store's context (null on failure).
BOOL CertAddEncodedCertificateToStore(HCERTSTORE hCertStore, DWORD dwCertEncodingType,
                                      const BYTE* pbCertEncoded, DWORD cbCertEncoded, DWORD dwAddDisposition,
                                      PCCERT_CONTEXT* ppCertContext);

// As above; the context's properties are copied with it.
BOOL CertAddCertificateContextToStore(HCERTSTORE hCertStore, PCCERT_CONTEXT pCertContext,
                                      DWORD dwAddDisposition, PCCERT_CONTEXT* ppStoreContext);

// CERT_FRIENDLY_NAME_PROP_ID (UTF-16 text with its terminating zero), CERT_KEY_PROV_INFO_PROP_ID (a
// CRYPT_KEY_PROV_INFO followed by its texts) or CERT_SHA1_HASH_PROP_ID (20 bytes). Without pvData,
// *pcbData receives the size; a smaller *pcbData fails with ERROR_MORE_DATA and the size. A property
// that is not set fails with CRYPT_E_NOT_FOUND.
BOOL CertGetCertificateContextProperty(PCCERT_CONTEXT pCertContext, DWORD dwPropId, void* pvData,
                                       DWORD* pcbData);

// CERT_FRIENDLY_NAME_PROP_ID (pvData: a CRYPT_DATA_BLOB of UTF-16 text) or CERT_KEY_PROV_INFO_PROP_ID
// (pvData: a CRYPT_KEY_PROV_INFO without provider parameters); null pvData removes the property.
// Only flags 0. A store entry's properties are written to the store at once.
BOOL CertSetCertificateContextProperty(PCCERT_CONTEXT pCertContext, DWORD dwPropId, DWORD dwFlags,
                                       const void* pvData);
