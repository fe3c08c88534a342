#pragma once
// The CryptoAPI provider's process-wide identity and its contexts. A context stands for one key
// reference of the identity; acquiring the same container again gives the same handle, and contexts
// stay until the process ends. The identity is loaded by the first acquisition that finds an
// installation and is kept for the life of the process.
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/cspdk.h"
#include "zentrak/model/KeyReference.h"
#include "zentrak/model/Zentrak.h"

namespace zentrak::provider::capi {

class CspContexts {
public:
    static CspContexts& instance();

    // 0 with the context of the key named containerName; NTE_BAD_KEYSET when there is no installation,
    // the identity cannot be loaded (logged) or no key has that name.
    DWORD acquire(const std::u16string& containerName, HCRYPTPROV& context);

    // The key reference of a context; null for a handle that was never handed out.
    model::KeyReference* find(HCRYPTPROV context) const;

private:
    // The identity, loaded outside the lock (loading may reach the network); null without installation.
    std::shared_ptr<model::Zentrak> identity();

    mutable std::mutex mutex_;
    std::shared_ptr<model::Zentrak> identity_;
    std::map<HCRYPTPROV, model::KeyReference*> keys_;
    std::map<const model::KeyReference*, HCRYPTPROV> contexts_;
    HCRYPTPROV last_ = 0;
};

}  // namespace zentrak::provider::capi
