#pragma once
// Where the Windows locations lie on Linux. ZENTRAK_ROOT, when set, relocates every one of them into
// one folder (tests, sandboxes, demos); otherwise they follow XDG and the FHS. Read on every call.
#include <string>

namespace platform {

enum class Location {
    ProgramData,   // machine-wide settings (read-mostly)
    LocalAppData,  // the user's product folders
    DriveRoot,     // root of drive C: (the provider log)
    MachineRegistry,  // HKEY_LOCAL_MACHINE
    CertStores,    // the user's certificate stores
    Keys,          // the user's CNG and CryptoAPI key containers
};

// The folder of a location as a UTF-8 path without a trailing "/". The folder may not exist yet.
std::string locationPath(Location location);

// True when ZENTRAK_ROOT is set (and not empty).
bool relocated();

// The user's home folder (HOME, else the password database).
std::string homeFolder();

}  // namespace platform
