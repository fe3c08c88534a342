#include "zentrak/app/IdentityAtStart.h"

#include <exception>

#include "zentrak/app/JobSlot.h"
#include "zentrak/model/IdentityFile.h"

namespace zentrak::app {

IdentityAtStart loadIdentityAtStart() {
    IdentityAtStart start;
    try {
        if (!zentrak::model::hasInstallation()) return start;
        start.identity = keepIdentity(zentrak::model::loadIdentity());
    } catch (const std::exception& exception) {
        start.error = QString::fromUtf8(exception.what());
    } catch (...) {
        start.error = unexpectedFailureText();
    }
    if (!start.identity) return start;
    try {
        start.identity->refreshPushStatus();
    } catch (...) {
        // The modes stay unknown until the next start; the identity is good all the same.
    }
    return start;
}

}  // namespace zentrak::app
