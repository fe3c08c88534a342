// The CryptoAPI service-provider exports: each runs its function of capi/CspFunctions.h.
#include "capi/CspCall.h"
#include "capi/CspFunctions.h"
#include "zentrak/provider/Exports.h"

using zentrak::provider::capi::cspCall;
using zentrak::provider::capi::LogSuccess;
namespace capi = zentrak::provider::capi;

extern "C" {

// The vtable argument is unused. Each lambda captures the arguments by reference, which is sound
// because cspCall runs it before returning.
BOOL CPAcquireContext(HCRYPTPROV* phProv, LPCSTR szContainer, DWORD dwFlags, PVTableProvStruc) {
    // LogSuccess::Yes writes the name again after success, so a successful call leaves two log
    // lines and a failure leaves one.
    return cspCall("CPAcquireContext", LogSuccess::Yes,
                   [&] { return capi::acquireContext(phProv, szContainer, dwFlags); });
}
// The flags argument is ignored, and the context stays in the table.
BOOL CPReleaseContext(HCRYPTPROV hProv, DWORD) {
    return cspCall("CPReleaseContext", LogSuccess::Yes, [&] { return capi::releaseContext(hProv); });
}
BOOL CPGetProvParam(HCRYPTPROV hProv, DWORD dwParam, BYTE* pbData, DWORD* pcbDataLen, DWORD dwFlags) {
    return cspCall("CPGetProvParam", LogSuccess::Yes,
                   [&] { return capi::getProvParam(hProv, dwParam, pbData, pcbDataLen, dwFlags); });
}
BOOL CPGetUserKey(HCRYPTPROV hProv, DWORD dwKeySpec, HCRYPTKEY* phUserKey) {
    return cspCall("CPGetUserKey", LogSuccess::Yes,
                   [&] { return capi::getUserKey(hProv, dwKeySpec, phUserKey); });
}
// The key argument is not passed on; only the algorithm, flags and output reach createHash.
BOOL CPCreateHash(HCRYPTPROV hProv, ALG_ID Algid, HCRYPTKEY, DWORD dwFlags, HCRYPTHASH* phHash) {
    return cspCall("CPCreateHash", LogSuccess::Yes,
                   [&] { return capi::createHash(hProv, Algid, dwFlags, phHash); });
}
BOOL CPHashData(HCRYPTPROV hProv, HCRYPTHASH hHash, const BYTE* pbData, DWORD cbDataLen, DWORD dwFlags) {
    return cspCall("CPHashData", LogSuccess::Yes,
                   [&] { return capi::hashData(hProv, hHash, pbData, cbDataLen, dwFlags); });
}
BOOL CPGetHashParam(HCRYPTPROV hProv, HCRYPTHASH hHash, DWORD dwParam, BYTE* pbData, DWORD* pcbDataLen,
                    DWORD dwFlags) {
    return cspCall("CPGetHashParam", LogSuccess::Yes,
                   [&] { return capi::getHashParam(hProv, hHash, dwParam, pbData, pcbDataLen, dwFlags); });
}
BOOL CPSetHashParam(HCRYPTPROV hProv, HCRYPTHASH hHash, DWORD dwParam, const BYTE* pbData, DWORD) {
    return cspCall("CPSetHashParam", LogSuccess::Yes,
                   [&] { return capi::setHashParam(hProv, hHash, dwParam, pbData); });
}
// The description argument is not passed on to signHash.
BOOL CPSignHash(HCRYPTPROV hProv, HCRYPTHASH hHash, DWORD dwKeySpec, LPCWSTR, DWORD dwFlags,
                BYTE* pbSignature, DWORD* pcbSigLen) {
    return cspCall("CPSignHash", LogSuccess::Yes,
                   [&] { return capi::signHash(hProv, hHash, dwKeySpec, dwFlags, pbSignature, pcbSigLen); });
}
BOOL CPDestroyHash(HCRYPTPROV hProv, HCRYPTHASH hHash) {
    return cspCall("CPDestroyHash", LogSuccess::Yes, [&] { return capi::destroyHash(hProv, hHash); });
}
// Every argument except the output is ignored. The call always fails, so it logs only its entry
// line.
BOOL CPDuplicateHash(HCRYPTPROV, HCRYPTHASH, DWORD*, DWORD, HCRYPTHASH* phHash) {
    return cspCall("CPDuplicateHash", LogSuccess::No, [&] { return capi::duplicateHash(phHash); });
}
// The export key argument is unused, and a successful export logs only its entry line.
BOOL CPExportKey(HCRYPTPROV hProv, HCRYPTKEY hKey, HCRYPTKEY, DWORD dwBlobType, DWORD dwFlags, BYTE* pbData,
                 DWORD* pcbDataLen) {
    return cspCall("CPExportKey", LogSuccess::No,
                   [&] { return capi::exportKey(hProv, hKey, dwBlobType, dwFlags, pbData, pcbDataLen); });
}
BOOL CPGetKeyParam(HCRYPTPROV hProv, HCRYPTKEY hKey, DWORD dwParam, BYTE* pbData, DWORD* pcbDataLen, DWORD) {
    return cspCall("CPGetKeyParam", LogSuccess::Yes,
                   [&] { return capi::getKeyParam(hProv, hKey, dwParam, pbData, pcbDataLen); });
}
// The parameter, data and flags are dropped; setKeyParam only validates the two handles.
BOOL CPSetKeyParam(HCRYPTPROV hProv, HCRYPTKEY hKey, DWORD, const BYTE*, DWORD) {
    return cspCall("CPSetKeyParam", LogSuccess::No, [&] { return capi::setKeyParam(hProv, hKey); });
}
BOOL CPDuplicateKey(HCRYPTPROV hUID, HCRYPTKEY hKey, DWORD* pdwReserved, DWORD dwFlags, HCRYPTKEY* phKey) {
    return cspCall("CPDuplicateKey", LogSuccess::No,
                   [&] { return capi::duplicateKey(hUID, hKey, pdwReserved, dwFlags, phKey); });
}

// Refused: the provider only signs.
BOOL CPGenKey(HCRYPTPROV, ALG_ID, DWORD, HCRYPTKEY*) {
    // Each refused export still writes its entry line and returns FALSE with NTE_NOT_SUPPORTED as
    // the thread's last error.
    return cspCall("CPGenKey", LogSuccess::No, [] { return NTE_NOT_SUPPORTED; });
}
BOOL CPDeriveKey(HCRYPTPROV, ALG_ID, HCRYPTHASH, DWORD, HCRYPTKEY* phKey) {
    return cspCall("CPDeriveKey", LogSuccess::No, [&] {
        // The output key is cleared before the refusal; CPGenKey and CPImportKey leave their
        // output untouched.
        if (phKey) *phKey = 0;
        return NTE_NOT_SUPPORTED;
    });
}
BOOL CPDestroyKey(HCRYPTPROV, HCRYPTKEY) {
    // This is refused even for the context's own key, whose handle lives as long as the context.
    return cspCall("CPDestroyKey", LogSuccess::No, [] { return NTE_NOT_SUPPORTED; });
}
BOOL CPSetProvParam(HCRYPTPROV, DWORD, const BYTE*, DWORD) {
    // Provider parameters can only be read, through CPGetProvParam.
    return cspCall("CPSetProvParam", LogSuccess::No, [] { return NTE_NOT_SUPPORTED; });
}
BOOL CPImportKey(HCRYPTPROV, const BYTE*, DWORD, HCRYPTKEY, DWORD, HCRYPTKEY*) {
    // No key can be imported, so every key handle is a context's own handle.
    return cspCall("CPImportKey", LogSuccess::No, [] { return NTE_NOT_SUPPORTED; });
}
BOOL CPEncrypt(HCRYPTPROV, HCRYPTKEY, HCRYPTHASH, BOOL, DWORD, BYTE*, DWORD*, DWORD) {
    // Encryption and decryption are both refused, whatever key or hash is given.
    return cspCall("CPEncrypt", LogSuccess::No, [] { return NTE_NOT_SUPPORTED; });
}
BOOL CPDecrypt(HCRYPTPROV, HCRYPTKEY, HCRYPTHASH, BOOL, DWORD, BYTE*, DWORD*) {
    return cspCall("CPDecrypt", LogSuccess::No, [] { return NTE_NOT_SUPPORTED; });
}
BOOL CPHashSessionKey(HCRYPTPROV, HCRYPTHASH, HCRYPTKEY, DWORD) {
    return cspCall("CPHashSessionKey", LogSuccess::No, [] { return NTE_NOT_SUPPORTED; });
}
BOOL CPVerifySignature(HCRYPTPROV, HCRYPTHASH, const BYTE*, DWORD, HCRYPTKEY, LPCWSTR, DWORD) {
    // Verification is refused; callers must verify signatures with another provider.
    return cspCall("CPVerifySignature", LogSuccess::No, [] { return NTE_NOT_SUPPORTED; });
}
BOOL CPGenRandom(HCRYPTPROV, DWORD, BYTE*) {
    // No random bytes are produced, and the output buffer is not written.
    return cspCall("CPGenRandom", LogSuccess::No, [] { return NTE_NOT_SUPPORTED; });
}

}  // extern "C"
