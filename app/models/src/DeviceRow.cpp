/*
 * Picks the name and the code shown for a device, each falling back to the other when empty.
 */
#include "zentrak/app/DeviceRow.h"

#include "zentrak/app/QtText.h"

namespace zentrak::app {

namespace {

// An empty text gives the first eight characters of fallback, or all of it when shorter. Example:
// an empty name with code "ABCDEFGHIJ" shows "ABCDEFGH".
QString orPrefixOf(const std::u16string& text, const std::u16string& fallback) {
    return fromWide(text.empty() ? fallback.substr(0, 8) : text);
}

}  // namespace

QString shownDeviceName(const zentrak::model::AuthorizableDevice& device) {
    return orPrefixOf(device.deviceName, device.deviceCode);
}

QString shownDeviceCode(const zentrak::model::AuthorizableDevice& device) {
    return orPrefixOf(device.deviceCode, device.deviceName);
}

}  // namespace zentrak::app
