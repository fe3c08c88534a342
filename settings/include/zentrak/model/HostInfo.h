#pragma once
// The Windows version of the host, as the registration describes it.
#include <cstdint>
#include <string>

namespace zentrak::model {

// True when the running Windows is at least major.minor with the service pack (compared in that
// order, so 10.0 passes 6.1 with service pack 1).
bool isWindowsVersionOrGreater(std::uint16_t major, std::uint16_t minor, std::uint16_t servicePack);

// "Windows 10", "Windows 8.1", ..., "Windows Vista"; "(Windows Antigo)" for anything older.
std::u16string windowsVersionName();

}  // namespace zentrak::model
