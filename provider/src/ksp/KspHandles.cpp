#include "ksp/KspHandles.h"

namespace zentrak::provider::ksp {

HandleTable<KspProvider>& kspProviders() {
    static HandleTable<KspProvider> providers;
    return providers;
}

HandleTable<KspKey>& kspKeys() {
    static HandleTable<KspKey> keys;
    return keys;
}

std::shared_ptr<KspKey> findKey(NCRYPT_PROV_HANDLE provider, NCRYPT_KEY_HANDLE key) {
    if (!kspProviders().find(provider)) return nullptr;
    std::shared_ptr<KspKey> found = kspKeys().find(key);
    return found && found->provider == provider ? found : nullptr;
}

}  // namespace zentrak::provider::ksp
