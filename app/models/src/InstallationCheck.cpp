/*
 * Reports whether an installation file exists, answering false when the check throws any
 * std::exception.
 */
#include "zentrak/app/InstallationCheck.h"

#include <exception>

#include "zentrak/model/IdentityFile.h"

namespace zentrak::app {

bool hasAnInstallationFile() {
    try {
        return zentrak::model::hasInstallation();
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace zentrak::app
