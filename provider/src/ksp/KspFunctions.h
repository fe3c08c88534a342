#pragma once
// The key storage provider's functions behind the entries of its function table. Each returns the
// SECURITY_STATUS of its entry; arguments are those of the entries.
#include "platform/ncrypt_provider.h"

namespace zentrak::provider::ksp {

// A Windows error code as the status an entry returns.
inline SECURITY_STATUS kspStatus(DWORD code) {
    return static_cast<SECURITY_STATUS>(code);
}

// Handles (KspHandleFunctions.cpp).
SECURITY_STATUS openProvider(NCRYPT_PROV_HANDLE* phProvider);
SECURITY_STATUS openKey(NCRYPT_PROV_HANDLE hProvider, NCRYPT_KEY_HANDLE* phKey, LPCWSTR pszKeyName);
SECURITY_STATUS freeProvider(NCRYPT_PROV_HANDLE hProvider);
SECURITY_STATUS freeKey(NCRYPT_PROV_HANDLE hProvider, NCRYPT_KEY_HANDLE hKey);

// The key's description (KspKeyFunctions.cpp).
SECURITY_STATUS getKeyProperty(NCRYPT_PROV_HANDLE hProvider, NCRYPT_KEY_HANDLE hKey, LPCWSTR pszProperty,
                               BYTE* pbOutput, DWORD cbOutput, DWORD* pcbResult);
SECURITY_STATUS setKeyProperty(NCRYPT_PROV_HANDLE hProvider, NCRYPT_KEY_HANDLE hKey);
SECURITY_STATUS exportKey(NCRYPT_PROV_HANDLE hProvider, NCRYPT_KEY_HANDLE hKey, LPCWSTR pszBlobType,
                          BYTE* pbOutput, DWORD cbOutput, DWORD* pcbResult);

// Signing and its prompt (KspSignHash.cpp, KspPromptUser.cpp).
SECURITY_STATUS signHash(NCRYPT_PROV_HANDLE hProvider, NCRYPT_KEY_HANDLE hKey, void* pPaddingInfo,
                         const BYTE* pbHashValue, DWORD cbHashValue, BYTE* pbSignature, DWORD cbSignature,
                         DWORD* pcbResult, DWORD dwFlags);
SECURITY_STATUS promptUser(NCRYPT_PROV_HANDLE hProvider, NCRYPT_KEY_HANDLE hKey, LPCWSTR pszOperation);

}  // namespace zentrak::provider::ksp
