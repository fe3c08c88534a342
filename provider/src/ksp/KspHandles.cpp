#include "ksp/KspHandles.h"

#include "platform/forksafe.h"

namespace zentrak::provider::ksp {

// Handles are the process's own: a child made by fork() starts without any.
HandleTable<KspProvider>& kspProviders() {
    static platform::PerProcess<HandleTable<KspProvider>> providers;
    return providers.get();
}

HandleTable<KspKey>& kspKeys() {
    static platform::PerProcess<HandleTable<KspKey>> keys;
    return keys.get();
}

std::shared_ptr<KspKey> findKey(NCRYPT_PROV_HANDLE provider, NCRYPT_KEY_HANDLE key) {
    if (!kspProviders().find(provider)) return nullptr;
    std::shared_ptr<KspKey> found = kspKeys().find(key);
    return found && found->provider == provider ? found : nullptr;
}

}  // namespace zentrak::provider::ksp
