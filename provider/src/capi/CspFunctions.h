#pragma once
// The CryptoAPI service provider's functions behind the CP exports. Each returns 0 for TRUE or the
// code the export sets as the thread's last error with FALSE. Arguments are those of the exports.
#include "platform/cspdk.h"

namespace zentrak::provider::capi {

// Contexts (CspContextFunctions.cpp).
DWORD acquireContext(HCRYPTPROV* phProv, LPCSTR szContainer, DWORD dwFlags);
DWORD releaseContext(HCRYPTPROV hProv);
DWORD getProvParam(HCRYPTPROV hProv, DWORD dwParam, BYTE* pbData, DWORD* pcbDataLen, DWORD dwFlags);
DWORD getUserKey(HCRYPTPROV hProv, DWORD dwKeySpec, HCRYPTKEY* phUserKey);

// Hashes (CspHashFunctions.cpp).
DWORD createHash(HCRYPTPROV hProv, ALG_ID Algid, DWORD dwFlags, HCRYPTHASH* phHash);
DWORD hashData(HCRYPTPROV hProv, HCRYPTHASH hHash, const BYTE* pbData, DWORD cbDataLen, DWORD dwFlags);
DWORD getHashParam(HCRYPTPROV hProv, HCRYPTHASH hHash, DWORD dwParam, BYTE* pbData, DWORD* pcbDataLen,
                   DWORD dwFlags);
DWORD setHashParam(HCRYPTPROV hProv, HCRYPTHASH hHash, DWORD dwParam, const BYTE* pbData);
DWORD destroyHash(HCRYPTPROV hProv, HCRYPTHASH hHash);
DWORD duplicateHash(HCRYPTHASH* phHash);

// The container's key (CspKeyFunctions.cpp); its handle is the context's.
DWORD exportKey(HCRYPTPROV hProv, HCRYPTKEY hKey, DWORD dwBlobType, DWORD dwFlags, BYTE* pbData,
                DWORD* pcbDataLen);
DWORD getKeyParam(HCRYPTPROV hProv, HCRYPTKEY hKey, DWORD dwParam, BYTE* pbData, DWORD* pcbDataLen);
DWORD setKeyParam(HCRYPTPROV hProv, HCRYPTKEY hKey);
DWORD duplicateKey(HCRYPTPROV hUID, HCRYPTKEY hKey, DWORD* pdwReserved, DWORD dwFlags, HCRYPTKEY* phKey);

// Signing (CspSignHash.cpp).
DWORD signHash(HCRYPTPROV hProv, HCRYPTHASH hHash, DWORD dwKeySpec, DWORD dwFlags, BYTE* pbSignature,
               DWORD* pcbSigLen);

}  // namespace zentrak::provider::capi
