/*
 * Removes from the system repository the certificate of each key reference in the saved identity,
 * counting removals and failures and keeping only the first failure's message.
 */
#include "zentrak/app/UninstallCertificates.h"

#include <exception>

#include "varn/signer/Certificate.h"
#include "varn/signer/SystemRepository.h"
#include "zentrak/model/IdentityFile.h"
#include "zentrak/model/KeyReference.h"

namespace zentrak::app {

UninstallResult uninstallCertificates() {
    UninstallResult result;
    varn::signer::SystemRepository repository;
    if (!model::hasInstallation()) return result;
    const auto identity = model::loadIdentity();
    for (model::KeyReference* reference : identity->keyReferences()) {
        try {
            const varn::signer::Certificate certificate(reference->Certificate.toPem());
            repository.removeCertificate(certificate);
            ++result.removed;
        } catch (const std::exception& error) {
            // The post-increment tests the count before this failure, so only the first error's
            // text is kept.
            if (result.failed++ == 0) result.firstFailure = error.what();
        }
    }
    return result;
}

}  // namespace zentrak::app
