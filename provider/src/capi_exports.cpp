// The CryptoAPI service-provider exports.
#include "platform/lasterror.h"
#include "platform/winerror.h"
#include "zentrak/provider/Exports.h"

namespace {

BOOL notSupported() {
    SetLastError(NTE_NOT_SUPPORTED);
    return FALSE;
}

}  // namespace

extern "C" {

BOOL CPAcquireContext(HCRYPTPROV*, LPCSTR, DWORD, PVTableProvStruc) {
    return notSupported();
}
BOOL CPReleaseContext(HCRYPTPROV, DWORD) {
    return notSupported();
}
BOOL CPGenKey(HCRYPTPROV, ALG_ID, DWORD, HCRYPTKEY*) {
    return notSupported();
}
BOOL CPDeriveKey(HCRYPTPROV, ALG_ID, HCRYPTHASH, DWORD, HCRYPTKEY*) {
    return notSupported();
}
BOOL CPDestroyKey(HCRYPTPROV, HCRYPTKEY) {
    return notSupported();
}
BOOL CPSetKeyParam(HCRYPTPROV, HCRYPTKEY, DWORD, const BYTE*, DWORD) {
    return notSupported();
}
BOOL CPGetKeyParam(HCRYPTPROV, HCRYPTKEY, DWORD, BYTE*, DWORD*, DWORD) {
    return notSupported();
}
BOOL CPSetProvParam(HCRYPTPROV, DWORD, const BYTE*, DWORD) {
    return notSupported();
}
BOOL CPGetProvParam(HCRYPTPROV, DWORD, BYTE*, DWORD*, DWORD) {
    return notSupported();
}
BOOL CPSetHashParam(HCRYPTPROV, HCRYPTHASH, DWORD, const BYTE*, DWORD) {
    return notSupported();
}
BOOL CPGetHashParam(HCRYPTPROV, HCRYPTHASH, DWORD, BYTE*, DWORD*, DWORD) {
    return notSupported();
}
BOOL CPExportKey(HCRYPTPROV, HCRYPTKEY, HCRYPTKEY, DWORD, DWORD, BYTE*, DWORD*) {
    return notSupported();
}
BOOL CPImportKey(HCRYPTPROV, const BYTE*, DWORD, HCRYPTKEY, DWORD, HCRYPTKEY*) {
    return notSupported();
}
BOOL CPEncrypt(HCRYPTPROV, HCRYPTKEY, HCRYPTHASH, BOOL, DWORD, BYTE*, DWORD*, DWORD) {
    return notSupported();
}
BOOL CPDecrypt(HCRYPTPROV, HCRYPTKEY, HCRYPTHASH, BOOL, DWORD, BYTE*, DWORD*) {
    return notSupported();
}
BOOL CPCreateHash(HCRYPTPROV, ALG_ID, HCRYPTKEY, DWORD, HCRYPTHASH*) {
    return notSupported();
}
BOOL CPHashData(HCRYPTPROV, HCRYPTHASH, const BYTE*, DWORD, DWORD) {
    return notSupported();
}
BOOL CPHashSessionKey(HCRYPTPROV, HCRYPTHASH, HCRYPTKEY, DWORD) {
    return notSupported();
}
BOOL CPSignHash(HCRYPTPROV, HCRYPTHASH, DWORD, LPCWSTR, DWORD, BYTE*, DWORD*) {
    return notSupported();
}
BOOL CPDestroyHash(HCRYPTPROV, HCRYPTHASH) {
    return notSupported();
}
BOOL CPVerifySignature(HCRYPTPROV, HCRYPTHASH, const BYTE*, DWORD, HCRYPTKEY, LPCWSTR, DWORD) {
    return notSupported();
}
BOOL CPGenRandom(HCRYPTPROV, DWORD, BYTE*) {
    return notSupported();
}
BOOL CPGetUserKey(HCRYPTPROV, DWORD, HCRYPTKEY*) {
    return notSupported();
}
BOOL CPDuplicateHash(HCRYPTPROV, HCRYPTHASH, DWORD*, DWORD, HCRYPTHASH*) {
    return notSupported();
}
BOOL CPDuplicateKey(HCRYPTPROV, HCRYPTKEY, DWORD*, DWORD, HCRYPTKEY*) {
    return notSupported();
}

}  // extern "C"
