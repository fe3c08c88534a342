#pragma once
// The types of the CryptoAPI service-provider interface (the CP functions that a provider exports).
#include "platform/wintypes.h"

using HCRYPTPROV = ULONG_PTR;
using HCRYPTKEY = ULONG_PTR;
using HCRYPTHASH = ULONG_PTR;
using ALG_ID = unsigned int;

using CRYPT_VERIFY_IMAGE_A = BOOL (*)(LPCSTR fileName, BYTE* signature);
using CRYPT_RETURN_HWND = void (*)(HWND* window);

// What CryptoAPI passes to CPAcquireContext about the caller.
struct VTableProvStruc {
    DWORD Version;
    CRYPT_VERIFY_IMAGE_A FuncVerifyImage;
    CRYPT_RETURN_HWND FuncReturnhWnd;
    DWORD dwProvType;
    BYTE* pbContextInfo;
    DWORD cbContextInfo;
    LPSTR pszProvName;
};
using PVTableProvStruc = VTableProvStruc*;
