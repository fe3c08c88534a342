#include "ksp/KspHandles.h"

namespace zentrak::provider::ksp {

// Never destroyed: hosts may still call in while the process exits.
HandleTable<KspProvider>& kspProviders() {
    static auto* providers = new HandleTable<KspProvider>;
    return *providers;
}

HandleTable<KspKey>& kspKeys() {
    static auto* keys = new HandleTable<KspKey>;
    return *keys;
}

std::shared_ptr<KspKey> findKey(NCRYPT_PROV_HANDLE provider, NCRYPT_KEY_HANDLE key) {
    if (!kspProviders().find(provider)) return nullptr;
    std::shared_ptr<KspKey> found = kspKeys().find(key);
    return found && found->provider == provider ? found : nullptr;
}

}  // namespace zentrak::provider::ksp
