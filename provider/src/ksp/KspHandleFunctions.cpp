/*
 * Opens and frees the provider and key handles kept in the process-wide tables of KspHandles. A
 * provider handle gets an identity loaded for it alone. A key is opened by name within that
 * identity and records the provider handle it came from, so findKey refuses it on any other
 * provider. Freeing a provider also drops every key opened on it, while freeing a key drops only
 * that key.
 */
#include <exception>
#include <memory>

#include "ExceptionLog.h"
#include "ProviderIdentity.h"
#include "ksp/KspFunctions.h"
#include "ksp/KspHandles.h"
#include "platform/winerror.h"
#include "zentrak/provider/Log.h"

namespace zentrak::provider::ksp {

SECURITY_STATUS openProvider(NCRYPT_PROV_HANDLE* phProvider) {
    // A null output pointer is refused before any identity is loaded.
    if (!phProvider) return kspStatus(NTE_INVALID_PARAMETER);
    auto provider = std::make_shared<KspProvider>();
    try {
        // A failing load is logged and reported as NTE_BAD_KEYSET, and no handle is added, so a
        // caller never receives a provider without an identity.
        provider->identity = loadProviderIdentity();
    } catch (const std::exception& failure) {
        logException("ZentrakCSPOpenStorageProvider", failure);
        return kspStatus(NTE_BAD_KEYSET);
    }
    *phProvider = kspProviders().add(std::move(provider));
    return ERROR_SUCCESS;
}

SECURITY_STATUS openKey(NCRYPT_PROV_HANDLE hProvider, NCRYPT_KEY_HANDLE* phKey, LPCWSTR pszKeyName) {
    const std::shared_ptr<KspProvider> provider = kspProviders().find(hProvider);
    if (!provider) return kspStatus(NTE_INVALID_HANDLE);
    // The provider handle is checked first, so a bad handle is reported ahead of bad arguments.
    if (!phKey || !pszKeyName) return kspStatus(NTE_INVALID_PARAMETER);
    model::KeyReference* keyReference = findKeyReferenceByName(*provider->identity, pszKeyName);
    // An unknown name gives NTE_BAD_KEYSET. The new key shares the provider's identity, which
    // keeps the keyReference pointer it holds alive for as long as the key is.
    if (!keyReference) return kspStatus(NTE_BAD_KEYSET);
    *phKey = kspKeys().add(std::make_shared<KspKey>(hProvider, provider->identity, keyReference));
    writeLog("ZentrakCSPOpenKey", "Sucesso");
    return ERROR_SUCCESS;
}

SECURITY_STATUS freeProvider(NCRYPT_PROV_HANDLE hProvider) {
    if (!kspProviders().remove(hProvider)) return kspStatus(NTE_INVALID_HANDLE);
    // Its keys go with it: they could no longer be used nor freed.
    kspKeys().removeIf([hProvider](const KspKey& key) { return key.provider == hProvider; });
    return ERROR_SUCCESS;
}

SECURITY_STATUS freeKey(NCRYPT_PROV_HANDLE hProvider, NCRYPT_KEY_HANDLE hKey) {
    // findKey also requires the key to have been opened on hProvider, so passing a key with
    // another provider's handle is refused.
    if (!findKey(hProvider, hKey)) return kspStatus(NTE_INVALID_HANDLE);
    // The key's pending prompt and the token its wrapper holds go with it.
    kspKeys().remove(hKey);
    return ERROR_SUCCESS;
}

}  // namespace zentrak::provider::ksp
