/*
 * A counted byte buffer for the CryptoAPI calls; each Windows blob name here is an alias of the
 * same two-field struct.
 */
#pragma once
// The CryptoAPI byte blob and its Windows names.
#include "platform/wintypes.h"

struct CRYPTOAPI_BLOB {
    DWORD cbData;
    BYTE* pbData;
};

using DATA_BLOB = CRYPTOAPI_BLOB;
using CRYPT_INTEGER_BLOB = CRYPTOAPI_BLOB;
using CRYPT_DATA_BLOB = CRYPTOAPI_BLOB;
using CRYPT_HASH_BLOB = CRYPTOAPI_BLOB;
using CRYPT_DER_BLOB = CRYPTOAPI_BLOB;
using CRYPT_OBJID_BLOB = CRYPTOAPI_BLOB;
using CERT_NAME_BLOB = CRYPTOAPI_BLOB;
using CERT_BLOB = CRYPTOAPI_BLOB;
