/*
 * Makes the user's certificate store match the given key references for this provider. Stored
 * certificates with no reference are removed, matched ones are relinked to their key name, and
 * references never found in the store are installed after the walk.
 */
#include "zentrak/model/SystemStoreSync.h"

#include <algorithm>

#include "varn/signer/SystemRepository.h"
#include "zentrak/model/KeyReference.h"

namespace zentrak::model {

void syncSystemStore(std::vector<KeyReference*> keyReferences) {
    varn::signer::SystemRepository repository;
    repository.forEachInMyStore(kProviderName, [&](const varn::signer::Certificate& stored) {
        const auto wanted =
            std::find_if(keyReferences.begin(), keyReferences.end(),
                         [&](const KeyReference* reference) { return reference->Certificate == stored; });
        if (wanted == keyReferences.end()) {
            repository.removeCertificate(stored);  // takes effect when the walk ends
            return;
        }
        repository.installLinkedCertificate(stored, {kProviderName, (*wanted)->KeyName});
        // Erasing from this by-value copy means each reference matches at most one stored
        // certificate, so a second stored copy of the same certificate is removed.
        keyReferences.erase(wanted);
    });
    for (const KeyReference* reference : keyReferences)
        repository.installLinkedCertificate(reference->Certificate, {kProviderName, reference->KeyName});
}

}  // namespace zentrak::model
