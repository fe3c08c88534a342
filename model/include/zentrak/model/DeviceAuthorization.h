#pragma once
// Linking phones to an installation: the phones that hold keys of an identity, the authorisation
// requests that the user confirms on each phone, and their outcomes.
#include <string>
#include <vector>

#include "zentrak/model/NetworkCondition.h"

namespace zentrak::model {

struct IdentityQuery {
    std::u16string identityCode;  // the typed identity codes joined with "&"
    std::u16string identityType;  // the hierarchy's code
};

struct AuthorizableDevice {
    std::u16string deviceName;
    std::u16string deviceCode;
    bool alreadyExist = false;  // the phone is already linked
};

struct AuthorizableDevicesResult {
    std::vector<AuthorizableDevice> devices;
    std::string message;  // UTF-8; empty on success
    NetworkCondition condition = NetworkCondition::ONLINE;
};

// One phone asked for an authorisation.
struct AuthorizationWait {
    std::string desktopRequestCode;  // from the service
    std::u16string deviceName;
    bool authorized = false;
};

struct AuthorizationResult {
    std::vector<AuthorizationWait> waits;
    std::string message;
    NetworkCondition condition = NetworkCondition::ONLINE;
};

struct IsAuthorizedResult {
    bool authorized = false;
    NetworkCondition condition = NetworkCondition::ONLINE;
};

struct MaintenanceResult {
    bool done = false;
    std::string message;
    NetworkCondition condition = NetworkCondition::ONLINE;
};

// The operation letter of an authorisation request.
constexpr char kLinkDevices = 'A';      // new phones are linked
constexpr char kMaintainDevices = 'M';  // the linked phones are maintained

}  // namespace zentrak::model
