// The CNG key storage provider: GetKeyStorageInterface and the entries of its function table, each
// running its function of ksp/KspFunctions.h. The refused entries look at no argument.
#include "ksp/KspCall.h"
#include "ksp/KspFunctions.h"
#include "platform/ncrypt_provider.h"
#include "zentrak/provider/Exports.h"
#include "zentrak/provider/Log.h"

namespace {

namespace ksp = zentrak::provider::ksp;
using ksp::kspCall;
using ksp::kspGuard;
using zentrak::provider::writeLog;

// Logs the entry's name and returns NTE_NOT_SUPPORTED; it is shared by every entry the provider
// does not implement.
SECURITY_STATUS refused(const char* name) {
    writeLog(name);
    return ksp::kspStatus(NTE_NOT_SUPPORTED);
}

SECURITY_STATUS OpenProvider(NCRYPT_PROV_HANDLE* phProvider, LPCWSTR, DWORD) {
    // Each implemented entry drops the arguments its function does not use, such as the flags, and
    // passes the rest on unchanged under its log name.
    return kspCall("ZentrakCSPOpenStorageProvider", [&] { return ksp::openProvider(phProvider); });
}
SECURITY_STATUS OpenKey(NCRYPT_PROV_HANDLE hProvider, NCRYPT_KEY_HANDLE* phKey, LPCWSTR pszKeyName, DWORD,
                        DWORD) {
    writeLog("ZentrakCSPOpenKey", "Inicio");
    // OpenKey and SignHash use kspGuard instead of kspCall and write their own start log before
    // it.
    return kspGuard("ZentrakCSPOpenKey", [&] { return ksp::openKey(hProvider, phKey, pszKeyName); });
}
SECURITY_STATUS GetKeyProperty(NCRYPT_PROV_HANDLE hProvider, NCRYPT_KEY_HANDLE hKey, LPCWSTR pszProperty,
                               BYTE* pbOutput, DWORD cbOutput, DWORD* pcbResult, DWORD) {
    return kspCall("ZentrakCSPGetKeyProperty", [&] {
        return ksp::getKeyProperty(hProvider, hKey, pszProperty, pbOutput, cbOutput, pcbResult);
    });
}
SECURITY_STATUS SetKeyProperty(NCRYPT_PROV_HANDLE hProvider, NCRYPT_KEY_HANDLE hKey, LPCWSTR, BYTE*, DWORD,
                               DWORD) {
    // The property name, value, size and flags are all dropped, because setKeyProperty checks only
    // the handles.
    return kspCall("ZentrakCSPSetKeyProperty", [&] { return ksp::setKeyProperty(hProvider, hKey); });
}
SECURITY_STATUS FreeProvider(NCRYPT_PROV_HANDLE hProvider) {
    return kspCall("ZentrakCSPFreeProvider", [&] { return ksp::freeProvider(hProvider); });
}
SECURITY_STATUS FreeKey(NCRYPT_PROV_HANDLE hProvider, NCRYPT_KEY_HANDLE hKey) {
    return kspCall("ZentrakCSPFreeKey", [&] { return ksp::freeKey(hProvider, hKey); });
}
SECURITY_STATUS ExportKey(NCRYPT_PROV_HANDLE hProvider, NCRYPT_KEY_HANDLE hKey, NCRYPT_KEY_HANDLE,
                          LPCWSTR pszBlobType, NCryptBufferDesc*, BYTE* pbOutput, DWORD cbOutput,
                          DWORD* pcbResult, DWORD) {
    // The export key, parameter list and flags are ignored; the blob type alone decides what is
    // exported.
    return kspCall("ZentrakCSPExportKey", [&] {
        return ksp::exportKey(hProvider, hKey, pszBlobType, pbOutput, cbOutput, pcbResult);
    });
}
SECURITY_STATUS SignHash(NCRYPT_PROV_HANDLE hProvider, NCRYPT_KEY_HANDLE hKey, void* pPaddingInfo,
                         BYTE* pbHashValue, DWORD cbHashValue, BYTE* pbSignature, DWORD cbSignature,
                         DWORD* pcbResult, DWORD dwFlags) {
    constexpr const char* kName = "ZentrakCSPSignHash";
    writeLog(kName, "Inicio");
    // The status is kept so it can be logged after the call, for every outcome including
    // NTE_UI_REQUIRED and the size-query success.
    const SECURITY_STATUS status = kspGuard(kName, [&] {
        return ksp::signHash(hProvider, hKey, pPaddingInfo, pbHashValue, cbHashValue, pbSignature,
                             cbSignature, pcbResult, dwFlags);
    });
    writeLog(kName, "Retornando status: ", status);
    return status;
}
SECURITY_STATUS PromptUser(NCRYPT_PROV_HANDLE hProvider, NCRYPT_KEY_HANDLE hKey, LPCWSTR pszOperation,
                           DWORD) {
    // Flags are dropped; promptUser handles only the sign-hash operation.
    return kspCall("ZentrakCSPPromptUser", [&] { return ksp::promptUser(hProvider, hKey, pszOperation); });
}

// From here on each entry refuses without looking at its arguments. Through this provider no key
// can be created, finalized, deleted, imported, enumerated or used to encrypt, decrypt, verify or
// derive.
SECURITY_STATUS CreatePersistedKey(NCRYPT_PROV_HANDLE, NCRYPT_KEY_HANDLE*, LPCWSTR, LPCWSTR, DWORD, DWORD) {
    return refused("ZentrakCSPCreatePersistedKey");
}
SECURITY_STATUS GetProviderProperty(NCRYPT_PROV_HANDLE, LPCWSTR, BYTE*, DWORD, DWORD*, DWORD) {
    return refused("ZentrakCSPGetProviderProperty");
}
SECURITY_STATUS SetProviderProperty(NCRYPT_PROV_HANDLE, LPCWSTR, BYTE*, DWORD, DWORD) {
    return refused("ZentrakCSPSetProviderProperty");
}
SECURITY_STATUS FinalizeKey(NCRYPT_PROV_HANDLE, NCRYPT_KEY_HANDLE, DWORD) {
    return refused("ZentrakCSPFinalizeKey");
}
SECURITY_STATUS DeleteKey(NCRYPT_PROV_HANDLE, NCRYPT_KEY_HANDLE, DWORD) {
    return refused("ZentrakCSPDeleteKey");
}
SECURITY_STATUS FreeBuffer(void*) {
    return refused("ZentrakCSPFreeBuffer");
}
SECURITY_STATUS Encrypt(NCRYPT_PROV_HANDLE, NCRYPT_KEY_HANDLE, BYTE*, DWORD, void*, BYTE*, DWORD, DWORD*,
                        DWORD) {
    return refused("ZentrakCSPEncrypt");
}
SECURITY_STATUS Decrypt(NCRYPT_PROV_HANDLE, NCRYPT_KEY_HANDLE, BYTE*, DWORD, void*, BYTE*, DWORD, DWORD*,
                        DWORD) {
    return refused("ZentrakCSPDecrypt");
}
SECURITY_STATUS IsAlgSupported(NCRYPT_PROV_HANDLE, LPCWSTR, DWORD) {
    return refused("ZentrakCSPIsAlgSupported");
}
SECURITY_STATUS EnumAlgorithms(NCRYPT_PROV_HANDLE, DWORD, DWORD*, NCryptAlgorithmName**, DWORD) {
    return refused("ZentrakCSPEnumAlgorithms");
}
SECURITY_STATUS EnumKeys(NCRYPT_PROV_HANDLE, LPCWSTR, NCryptKeyName**, void**, DWORD) {
    return refused("ZentrakCSPEnumKeys");
}
SECURITY_STATUS ImportKey(NCRYPT_PROV_HANDLE, NCRYPT_KEY_HANDLE, LPCWSTR, NCryptBufferDesc*,
                          NCRYPT_KEY_HANDLE*, BYTE*, DWORD, DWORD) {
    return refused("ZentrakCSPImportKey");
}
SECURITY_STATUS VerifySignature(NCRYPT_PROV_HANDLE, NCRYPT_KEY_HANDLE, void*, BYTE*, DWORD, BYTE*, DWORD,
                                DWORD) {
    return refused("ZentrakCSPVerifySignature");
}
SECURITY_STATUS NotifyChangeKey(NCRYPT_PROV_HANDLE, HANDLE*, DWORD) {
    return refused("ZentrakCSPNotifyChangeKey");
}
SECURITY_STATUS SecretAgreement(NCRYPT_PROV_HANDLE, NCRYPT_KEY_HANDLE, NCRYPT_KEY_HANDLE,
                                NCRYPT_SECRET_HANDLE*, DWORD) {
    return refused("ZentrakCSPSecretAgreement");
}
SECURITY_STATUS DeriveKey(NCRYPT_PROV_HANDLE, NCRYPT_SECRET_HANDLE, LPCWSTR, NCryptBufferDesc*, BYTE*, DWORD,
                          DWORD*, ULONG) {
    return refused("ZentrakCSPDeriveKey");
}
SECURITY_STATUS FreeSecret(NCRYPT_PROV_HANDLE, NCRYPT_SECRET_HANDLE) {
    return refused("ZentrakCSPFreeSecret");
}
SECURITY_STATUS KeyDerivation(NCRYPT_PROV_HANDLE, NCRYPT_KEY_HANDLE, NCryptBufferDesc*, BYTE*, DWORD, DWORD*,
                              ULONG) {
    return refused("ZentrakCSPKeyDerivation");
}

// The initialiser is positional, so the entries must follow the field order of
// NCRYPT_KEY_STORAGE_FUNCTION_TABLE, with the interface version first. The table has static
// storage, so the address handed out by GetKeyStorageInterface stays valid for the life of the
// module.
NCRYPT_KEY_STORAGE_FUNCTION_TABLE kspFunctionTable = {
    {NCRYPT_KEY_STORAGE_INTERFACE_VERSION_MAJOR, NCRYPT_KEY_STORAGE_INTERFACE_VERSION_MINOR},
    OpenProvider,
    OpenKey,
    CreatePersistedKey,
    GetProviderProperty,
    GetKeyProperty,
    SetProviderProperty,
    SetKeyProperty,
    FinalizeKey,
    DeleteKey,
    FreeProvider,
    FreeKey,
    FreeBuffer,
    Encrypt,
    Decrypt,
    IsAlgSupported,
    EnumAlgorithms,
    EnumKeys,
    ImportKey,
    ExportKey,
    SignHash,
    VerifySignature,
    PromptUser,
    NotifyChangeKey,
    SecretAgreement,
    DeriveKey,
    FreeSecret,
    KeyDerivation,
};

}  // namespace

// The router's entry point. The provider name and flags are ignored, and every caller receives the
// same table.
extern "C" NTSTATUS GetKeyStorageInterface(LPCWSTR, NCRYPT_KEY_STORAGE_FUNCTION_TABLE** ppFunctionTable,
                                           DWORD) {
    writeLog("GetKeyStorageInterface");
    // The router always passes where the table goes; nothing is written without it.
    if (!ppFunctionTable) return ksp::kspStatus(NTE_INVALID_PARAMETER);
    *ppFunctionTable = &kspFunctionTable;
    // Zero is success as an NTSTATUS.
    return 0;
}
