#pragma once
// The identity as the provider's faces load it, and its keys by name.
#include <memory>
#include <string>

#include "zentrak/model/KeyReference.h"
#include "zentrak/model/Zentrak.h"

namespace zentrak::provider {

// loadIdentity, shared so that key handles can keep it alive. Raises what loading raises.
std::shared_ptr<model::Zentrak> loadProviderIdentity();

// The first key reference (in keyReferences order) whose KeyName equals the name exactly; null when
// none does.
model::KeyReference* findKeyReferenceByName(model::Zentrak& identity, const std::u16string& keyName);

}  // namespace zentrak::provider
