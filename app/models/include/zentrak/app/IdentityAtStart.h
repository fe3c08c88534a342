#pragma once
// The identity the program starts with: loaded when the identity file holds an installation of the
// configured service, then the authorisation mode of its Lumora accounts completed. A file that cannot
// be loaded is left as it is.
#include <QString>

#include "zentrak/app/IdentityPointer.h"

namespace zentrak::app {

struct IdentityAtStart {
    zentrak::model::Zentrak* identity = nullptr;  // kept for the process's life; null: none
    QString error;                                // why the file could not be loaded; empty otherwise
};

IdentityAtStart loadIdentityAtStart();

}  // namespace zentrak::app
