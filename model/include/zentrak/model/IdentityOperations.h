#pragma once
// Registering this computer at the Tarvium desktop service as a whole: the installation key, the
// registration and the identity file. The other operations on an identity are members of Zentrak.
#include <memory>
#include <string>

#include "zentrak/model/DesktopInfo.h"
#include "zentrak/model/NetworkCondition.h"
#include "zentrak/model/Zentrak.h"

namespace zentrak::model {

struct CreateInstallationResult {
    std::unique_ptr<Zentrak> identity;  // the caller's from now on; none on failure
    std::string message;                // UTF-8; empty on success
    NetworkCondition condition = NetworkCondition::ONLINE;
};

// "Zentrak." followed by a new random (version 4) UUID in lower-case text form.
std::u16string newInstallationKeyName();

// Registers this computer with the key of the existing identity file, or with a new installation key
// (RSA 2048) and a new identity. On success the new installation is appended and the file saved; on
// failure nothing is saved (a key made for the attempt stays in the key store).
CreateInstallationResult createPavistoInstallation(const DesktopInfo& desktopInfo);

}  // namespace zentrak::model
