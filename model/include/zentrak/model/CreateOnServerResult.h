#pragma once
// The outcome of registering this computer at the Tarvium desktop service.
#include <string>

#include "zentrak/model/NetworkCondition.h"
#include "zentrak/model/PavistoInstallation.h"

namespace zentrak::model {

struct CreateOnServerResult {
    PavistoInstallation installation;  // a new empty one when the registration failed
    std::string message;               // UTF-8; empty on success
    NetworkCondition condition = NetworkCondition::ONLINE;
};

}  // namespace zentrak::model
