#pragma once
// PFXImportCertStore: a PKCS#12 archive into a memory store.
#include "platform/capi.h"
#include "platform/certstore.h"
#include "platform/cryptblob.h"

constexpr DWORD CRYPT_USER_KEYSET = 0x00001000;

// Parses the archive with the password (null: empty) into a new memory store: its authority
// certificates first, then the certificate of its private key. That key is written into a new
// CryptoAPI container of MS_ENH_RSA_AES_PROV_W (named "{GUID}", AT_KEYEXCHANGE), and the certificate's
// context carries the key-provider record naming it (and the archive's friendly name, if any).
// Flags: CRYPT_EXPORTABLE, CRYPT_USER_KEYSET. Null with ERROR_INVALID_PASSWORD for a wrong password,
// ERROR_INVALID_DATA for bytes that are no PKCS#12 archive, NTE_BAD_FLAGS for other flags.
HCERTSTORE PFXImportCertStore(CRYPT_DATA_BLOB* pPFX, LPCWSTR szPassword, DWORD dwFlags);
