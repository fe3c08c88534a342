#pragma once
// CryptoAPI key containers of the current user in the "Microsoft Enhanced RSA and AES Cryptographic
// Provider" (PROV_RSA_AES), hashes and signatures, and CryptAcquireCertificatePrivateKey.
// A container is the folder keys/capi/<lower-case hex of the UTF-8 container name>/ (0700) holding
// signature.pem (AT_SIGNATURE) and exchange.pem (AT_KEYEXCHANGE), unencrypted PKCS#8, 0600.
// Functions return TRUE, or FALSE with the last error set.
#include "platform/certstore.h"
#include "platform/ncrypt.h"
#include "platform/wintypes.h"

using HCRYPTPROV = ULONG_PTR;
using HCRYPTKEY = ULONG_PTR;
using HCRYPTHASH = ULONG_PTR;
using HCRYPTPROV_OR_NCRYPT_KEY_HANDLE = ULONG_PTR;
using ALG_ID = unsigned int;

inline constexpr const WCHAR* MS_ENH_RSA_AES_PROV_W =
    u"Microsoft Enhanced RSA and AES Cryptographic Provider";
constexpr DWORD PROV_RSA_AES = 24;

// CryptAcquireContextW flags.
constexpr DWORD CRYPT_NEWKEYSET = 0x00000008;
constexpr DWORD CRYPT_DELETEKEYSET = 0x00000010;
constexpr DWORD CRYPT_MACHINE_KEYSET = 0x00000020;
constexpr DWORD CRYPT_SILENT = 0x00000040;
constexpr DWORD CRYPT_VERIFYCONTEXT = 0xF0000000;

// CryptGenKey flags (the key size in bits goes in the upper 16 bits); CRYPT_EXPORTABLE also for
// PFXImportCertStore.
constexpr DWORD CRYPT_EXPORTABLE = 0x00000001;
constexpr DWORD CRYPT_USER_PROTECTED = 0x00000002;

constexpr DWORD AT_KEYEXCHANGE = 1;
constexpr DWORD AT_SIGNATURE = 2;

constexpr ALG_ID CALG_MD5 = 0x8003;
constexpr ALG_ID CALG_SHA1 = 0x8004;
constexpr ALG_ID CALG_SHA_256 = 0x800C;
constexpr ALG_ID CALG_SHA_384 = 0x800D;
constexpr ALG_ID CALG_SHA_512 = 0x800E;
constexpr ALG_ID CALG_RSA_SIGN = 0x2400;
constexpr ALG_ID CALG_RSA_KEYX = 0xA400;

constexpr DWORD PUBLICKEYBLOB = 0x6;
constexpr DWORD PRIVATEKEYBLOB = 0x7;
constexpr BYTE CUR_BLOB_VERSION = 2;

// Hash parameters.
constexpr DWORD HP_ALGID = 0x0001;
constexpr DWORD HP_HASHVAL = 0x0002;
constexpr DWORD HP_HASHSIZE = 0x0004;

// Key parameters.
constexpr DWORD KP_ALGID = 7;

// Provider parameters, and the flag that starts an enumeration.
constexpr DWORD PP_ENUMALGS = 1;
constexpr DWORD PP_ENUMCONTAINERS = 2;
constexpr DWORD PP_IMPTYPE = 3;
constexpr DWORD PP_NAME = 4;
constexpr DWORD PP_VERSION = 5;
constexpr DWORD PP_CONTAINER = 6;
constexpr DWORD PP_ENUMALGS_EX = 22;
constexpr DWORD PP_UNIQUE_CONTAINER = 36;
constexpr DWORD CRYPT_FIRST = 1;
constexpr DWORD CRYPT_NEXT = 2;

// PP_IMPTYPE values.
constexpr DWORD CRYPT_IMPL_HARDWARE = 1;
constexpr DWORD CRYPT_IMPL_SOFTWARE = 2;
constexpr DWORD CRYPT_IMPL_MIXED = 3;
constexpr DWORD CRYPT_IMPL_UNKNOWN = 4;
constexpr DWORD CRYPT_IMPL_REMOVABLE = 8;

// An algorithm entry of PP_ENUMALGS: the name is null-terminated 8-bit text.
struct PROV_ENUMALGS {
    ALG_ID aiAlgid;
    DWORD dwBitLen;
    DWORD dwNameLen;
    char szName[20];
};

// Header of a key blob.
struct BLOBHEADER {
    BYTE bType;
    BYTE bVersion;
    WORD reserved;
    ALG_ID aiKeyAlg;
};
using PUBLICKEYSTRUC = BLOBHEADER;

// Follows BLOBHEADER in an RSA blob; magic "RSA2" (0x32415352) for a private key, "RSA1" (0x31415352)
// for a public one.
struct RSAPUBKEY {
    DWORD magic;
    DWORD bitlen;
    DWORD pubexp;
};

// CryptAcquireCertificatePrivateKey.
constexpr DWORD CRYPT_ACQUIRE_SILENT_FLAG = 0x00000040;
constexpr DWORD CRYPT_ACQUIRE_ONLY_NCRYPT_KEY_FLAG = 0x00040000;
constexpr DWORD CERT_NCRYPT_KEY_SPEC = 0xFFFFFFFF;

// szProvider: MS_ENH_RSA_AES_PROV_W or null (NTE_KEYSET_NOT_DEF for another), dwProvType PROV_RSA_AES
// (NTE_PROV_TYPE_NOT_DEF). Flags 0 opens the container (NTE_BAD_KEYSET when missing), CRYPT_NEWKEYSET
// creates it (NTE_EXISTS when it exists), CRYPT_DELETEKEYSET deletes it with its keys (*phProv is
// then 0); CRYPT_SILENT is accepted. A container needs a name (NTE_BAD_KEYSET_PARAM).
BOOL CryptAcquireContextW(HCRYPTPROV* phProv, LPCWSTR szContainer, LPCWSTR szProvider, DWORD dwProvType,
                          DWORD dwFlags);

// Only flags 0.
BOOL CryptReleaseContext(HCRYPTPROV hProv, DWORD dwFlags);

// A new RSA key pair (exponent 65537) for AT_SIGNATURE or AT_KEYEXCHANGE, replacing the container's key
// of that kind. The size is the upper 16 bits of dwFlags (0: 2048; else 512 to 16384 in steps of 8,
// otherwise NTE_BAD_FLAGS); CRYPT_EXPORTABLE allows CryptExportKey; CRYPT_USER_PROTECTED is accepted
// (nothing here prompts).
BOOL CryptGenKey(HCRYPTPROV hProv, ALG_ID Algid, DWORD dwFlags, HCRYPTKEY* phKey);

BOOL CryptDestroyKey(HCRYPTKEY hKey);

// Only PRIVATEKEYBLOB without an export key, of an exportable key (else NTE_BAD_KEY_STATE):
// BLOBHEADER, RSAPUBKEY, then modulus, prime1, prime2, exponent1, exponent2, coefficient and private
// exponent, each little-endian. Without pbData *pdwDataLen receives the size; a smaller *pdwDataLen
// fails with ERROR_MORE_DATA and the size.
BOOL CryptExportKey(HCRYPTKEY hKey, HCRYPTKEY hExpKey, DWORD dwBlobType, DWORD dwFlags, BYTE* pbData,
                    DWORD* pdwDataLen);

// CALG_SHA1, CALG_SHA_256, CALG_SHA_384 or CALG_SHA_512 (else NTE_BAD_ALGID), no key, flags 0.
BOOL CryptCreateHash(HCRYPTPROV hProv, ALG_ID Algid, HCRYPTKEY hKey, DWORD dwFlags, HCRYPTHASH* phHash);

// NTE_BAD_HASH_STATE once the hash is finished (signed or its value set).
BOOL CryptHashData(HCRYPTHASH hHash, const BYTE* pbData, DWORD dwDataLen, DWORD dwFlags);

// Only HP_HASHVAL: the hash takes the given value (the digest size of bytes) and is finished.
BOOL CryptSetHashParam(HCRYPTHASH hHash, DWORD dwParam, const BYTE* pbData, DWORD dwFlags);

BOOL CryptDestroyHash(HCRYPTHASH hHash);

// PKCS#1 version 1.5 signature of the hash with the container's key of dwKeySpec (NTE_NO_KEY when
// there is none), little-endian as CryptoAPI gives it; finishes the hash. Size query and
// ERROR_MORE_DATA as for CryptExportKey. Only flags 0; szDescription is ignored.
BOOL CryptSignHashW(HCRYPTHASH hHash, DWORD dwKeySpec, LPCWSTR szDescription, DWORD dwFlags,
                    BYTE* pbSignature, DWORD* pdwSigLen);

// The private key named by the certificate's key-provider property (CRYPT_E_NO_KEY_PROPERTY without
// one). With CRYPT_ACQUIRE_ONLY_NCRYPT_KEY_FLAG: a CNG key (a record of provider type 0), opened
// through NCryptOpenKey, *pdwKeySpec CERT_NCRYPT_KEY_SPEC; a record naming a CryptoAPI provider gives
// NTE_BAD_PROVIDER. Without it: a CryptoAPI container opened through CryptAcquireContextW
// (NTE_KEYSET_NOT_DEF for a provider other than MS_ENH_RSA_AES_PROV_W), *pdwKeySpec from the record;
// a CNG record gives NTE_BAD_PROVIDER. The caller always releases the handle (*pfCallerFree TRUE).
BOOL CryptAcquireCertificatePrivateKey(PCCERT_CONTEXT pCert, DWORD dwFlags, void* pvParameters,
                                       HCRYPTPROV_OR_NCRYPT_KEY_HANDLE* phCryptProvOrNCryptKey,
                                       DWORD* pdwKeySpec, BOOL* pfCallerFreeProvOrNCryptKey);
