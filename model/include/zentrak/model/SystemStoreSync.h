#pragma once
// Mirrors the identity's remote keys into the user's "MY" store: exactly their certificates, each
// linked to the provider with its key reference's KeyName as container.
#include <string>
#include <vector>

namespace zentrak::model {

class KeyReference;

// The name under which the provider is registered and that the store links carry.
inline const std::u16string kProviderName = u"Zentrak Cryptographic Provider";

// Certificates of "MY" linked to the provider that no key reference holds are removed; the others are
// (re)linked to their key reference, and missing ones added. Certificates linked to other providers or
// to none are not touched. Store failures raise the certificate library's exceptions.
void syncSystemStore(std::vector<KeyReference*> keyReferences);

}  // namespace zentrak::model
