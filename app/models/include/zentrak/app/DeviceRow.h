#pragma once
// One phone in the device lists of the linking and maintenance screens, and how a phone is named there.
#include <QString>

#include "zentrak/model/DeviceAuthorization.h"

namespace zentrak::app {

struct DeviceRow {
    zentrak::model::AuthorizableDevice device;
    bool markToSync = false;
    bool enabledItem = true;
};

// The phone's name; without one, the first 8 characters of its code.
QString shownDeviceName(const zentrak::model::AuthorizableDevice& device);
// The phone's code; without one, the first 8 characters of its name.
QString shownDeviceCode(const zentrak::model::AuthorizableDevice& device);

}  // namespace zentrak::app
