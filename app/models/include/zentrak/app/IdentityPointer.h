#pragma once
// The identity travels between the models as a plain pointer (null: no installation); the models never
// own it. Identities made while the program runs are kept here until the process ends, because a
// model may still point at the one a newer identity replaced.
#include <QMetaType>
#include <memory>

#include "zentrak/model/Zentrak.h"

Q_DECLARE_METATYPE(zentrak::model::Zentrak*)

namespace zentrak::app {

// Makes the pointer type known to queued signals; called by the models that send it.
void registerIdentityPointer();

// Keeps the identity for the life of the process and returns it (null for none).
zentrak::model::Zentrak* keepIdentity(std::unique_ptr<zentrak::model::Zentrak> identity);

}  // namespace zentrak::app
