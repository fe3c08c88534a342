#pragma once
// The records of the Lumora management service's calls (operations of LumoraInstallation): logging a
// user in, registering this computer for that user, the phone status, fetching and invalidating the
// wallet. Messages are UTF-8, empty on success.
#include <memory>
#include <string>

#include "zentrak/model/LumoraInstallation.h"
#include "zentrak/model/NetworkCondition.h"
#include "zentrak/model/OperationResult.h"

namespace zentrak::model {

// As typed by the user; the password is sent once and kept nowhere.
struct LumoraCredentials {
    std::u16string email;
    std::u16string organizationSubdomain;
    std::u16string password;
};

struct LumoraLoginResult {
    std::u16string token;  // lives only while the computer is registered; never stored or printed
    std::shared_ptr<LumoraInstallation> installation;  // none on failure
    std::string message;
    NetworkCondition condition = NetworkCondition::ONLINE;
};

struct LumoraRegistrationResult {
    std::shared_ptr<LumoraInstallation> installation;  // none when the login failed
    std::string message;
    NetworkCondition condition = NetworkCondition::ONLINE;

    bool succeeded() const { return condition == NetworkCondition::ONLINE && message.empty(); }
};

}  // namespace zentrak::model
