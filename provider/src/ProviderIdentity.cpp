/*
 * Loads the identity into a shared pointer, and finds a key reference by exact name, taking the
 * first match in keyReferences order.
 */
#include "ProviderIdentity.h"

#include "zentrak/model/IdentityFile.h"

namespace zentrak::provider {

std::shared_ptr<model::Zentrak> loadProviderIdentity() {
    return std::shared_ptr<model::Zentrak>(model::loadIdentity());
}

model::KeyReference* findKeyReferenceByName(model::Zentrak& identity, const std::u16string& keyName) {
    for (model::KeyReference* keyReference : identity.keyReferences()) {
        if (keyReference->KeyName == keyName) return keyReference;
    }
    return nullptr;
}

}  // namespace zentrak::provider
