#pragma once
// "/u": removes the certificates of the identity's key references from the user's stores. The identity
// file stays as it is.
#include <string>

namespace zentrak::app {

struct UninstallResult {
    int removed = 0;
    int failed = 0;
    std::string firstFailure;  // the first failure's message
};

// Goes on with the next certificate when one cannot be removed (for example when no store holds it
// any more). Without an installation nothing is done.
UninstallResult uninstallCertificates();

}  // namespace zentrak::app
