/*
 * Declares the handle types and function-pointer signatures of the CryptoAPI service-provider
 * interface, with no implementation behind them. Provider, key and hash handles are all ULONG_PTR,
 * so the compiler cannot tell one kind from another when they are passed. CPAcquireContextFn
 * receives a VTableProvStruc and writes the provider handle through phProv; every other signature
 * takes an HCRYPTPROV as its first argument. Most outputs pair a BYTE* with a DWORD* length that
 * carries the buffer size in and the written size out. CPEncryptFn alone adds cbBufLen beside
 * *pcbDataLen, because encrypting can make the data longer than it was.
 */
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
    // The caller's check of an image against a signature; it gives only a BOOL, with no error
    // detail.
    CRYPT_VERIFY_IMAGE_A FuncVerifyImage;
    // Fills in a window handle through its pointer, which the provider can use as the owner of a
    // window it shows.
    CRYPT_RETURN_HWND FuncReturnhWnd;
    DWORD dwProvType;
    // Points at cbContextInfo bytes. The two fields go together, so nothing past cbContextInfo may
    // be read.
    BYTE* pbContextInfo;
    DWORD cbContextInfo;
    // The provider's name as an 8-bit string. CPSignHashFn and CPVerifySignatureFn take wide
    // descriptions instead.
    LPSTR pszProvName;
};
using PVTableProvStruc = VTableProvStruc*;

// The provider's CP functions as CryptoAPI calls them.
using CPAcquireContextFn = BOOL (*)(HCRYPTPROV* phProv, LPCSTR szContainer, DWORD dwFlags,
                                    PVTableProvStruc pVTable);
using CPReleaseContextFn = BOOL (*)(HCRYPTPROV hProv, DWORD dwFlags);
using CPGenKeyFn = BOOL (*)(HCRYPTPROV hProv, ALG_ID Algid, DWORD dwFlags, HCRYPTKEY* phKey);
using CPDeriveKeyFn = BOOL (*)(HCRYPTPROV hProv, ALG_ID Algid, HCRYPTHASH hBaseData, DWORD dwFlags,
                               HCRYPTKEY* phKey);
using CPDestroyKeyFn = BOOL (*)(HCRYPTPROV hProv, HCRYPTKEY hKey);
using CPSetKeyParamFn = BOOL (*)(HCRYPTPROV hProv, HCRYPTKEY hKey, DWORD dwParam, const BYTE* pbData,
                                 DWORD dwFlags);
using CPGetKeyParamFn = BOOL (*)(HCRYPTPROV hProv, HCRYPTKEY hKey, DWORD dwParam, BYTE* pbData,
                                 DWORD* pcbDataLen, DWORD dwFlags);
using CPSetProvParamFn = BOOL (*)(HCRYPTPROV hProv, DWORD dwParam, const BYTE* pbData, DWORD dwFlags);
using CPGetProvParamFn = BOOL (*)(HCRYPTPROV hProv, DWORD dwParam, BYTE* pbData, DWORD* pcbDataLen,
                                  DWORD dwFlags);
using CPSetHashParamFn = BOOL (*)(HCRYPTPROV hProv, HCRYPTHASH hHash, DWORD dwParam, const BYTE* pbData,
                                  DWORD dwFlags);
using CPGetHashParamFn = BOOL (*)(HCRYPTPROV hProv, HCRYPTHASH hHash, DWORD dwParam, BYTE* pbData,
                                  DWORD* pcbDataLen, DWORD dwFlags);
using CPExportKeyFn = BOOL (*)(HCRYPTPROV hProv, HCRYPTKEY hKey, HCRYPTKEY hPubKey, DWORD dwBlobType,
                               DWORD dwFlags, BYTE* pbData, DWORD* pcbDataLen);
using CPImportKeyFn = BOOL (*)(HCRYPTPROV hProv, const BYTE* pbData, DWORD cbDataLen, HCRYPTKEY hPubKey,
                               DWORD dwFlags, HCRYPTKEY* phKey);
using CPEncryptFn = BOOL (*)(HCRYPTPROV hProv, HCRYPTKEY hKey, HCRYPTHASH hHash, BOOL fFinal, DWORD dwFlags,
                             BYTE* pbData, DWORD* pcbDataLen, DWORD cbBufLen);
using CPDecryptFn = BOOL (*)(HCRYPTPROV hProv, HCRYPTKEY hKey, HCRYPTHASH hHash, BOOL fFinal, DWORD dwFlags,
                             BYTE* pbData, DWORD* pcbDataLen);
using CPCreateHashFn = BOOL (*)(HCRYPTPROV hProv, ALG_ID Algid, HCRYPTKEY hKey, DWORD dwFlags,
                                HCRYPTHASH* phHash);
using CPHashDataFn = BOOL (*)(HCRYPTPROV hProv, HCRYPTHASH hHash, const BYTE* pbData, DWORD cbDataLen,
                              DWORD dwFlags);
using CPHashSessionKeyFn = BOOL (*)(HCRYPTPROV hProv, HCRYPTHASH hHash, HCRYPTKEY hKey, DWORD dwFlags);
using CPSignHashFn = BOOL (*)(HCRYPTPROV hProv, HCRYPTHASH hHash, DWORD dwKeySpec, LPCWSTR szDescription,
                              DWORD dwFlags, BYTE* pbSignature, DWORD* pcbSigLen);
using CPDestroyHashFn = BOOL (*)(HCRYPTPROV hProv, HCRYPTHASH hHash);
using CPVerifySignatureFn = BOOL (*)(HCRYPTPROV hProv, HCRYPTHASH hHash, const BYTE* pbSignature,
                                     DWORD cbSigLen, HCRYPTKEY hPubKey, LPCWSTR szDescription, DWORD dwFlags);
using CPGenRandomFn = BOOL (*)(HCRYPTPROV hProv, DWORD cbLen, BYTE* pbBuffer);
using CPGetUserKeyFn = BOOL (*)(HCRYPTPROV hProv, DWORD dwKeySpec, HCRYPTKEY* phUserKey);
using CPDuplicateHashFn = BOOL (*)(HCRYPTPROV hUID, HCRYPTHASH hHash, DWORD* pdwReserved, DWORD dwFlags,
                                   HCRYPTHASH* phHash);
using CPDuplicateKeyFn = BOOL (*)(HCRYPTPROV hUID, HCRYPTKEY hKey, DWORD* pdwReserved, DWORD dwFlags,
                                  HCRYPTKEY* phKey);
