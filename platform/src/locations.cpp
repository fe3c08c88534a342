/*
 * Maps each logical Windows-style location to a POSIX folder. When the root environment variable
 * is set, every location sits below that one root, and otherwise system paths and XDG folders
 * under the home folder are used.
 */
#include "platform/locations.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

namespace platform {

namespace {

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

std::string xdgFolder(const char* variable, const char* fallbackBelowHome) {
    const std::string value = environment(variable);
    // Only an absolute value is honoured, and an empty or relative setting falls back to the
    // home-based default.
    if (!value.empty() && value.front() == '/') return value;
    return homeFolder() + fallbackBelowHome;
}

std::string withoutTrailingSlash(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

}  // namespace

bool relocated() { return !environment("ZENTRAK_ROOT").empty(); }

std::string homeFolder() {
    std::string home = environment("HOME");
    if (home.empty()) {
        // When HOME is unset or empty, the passwd entry of the real uid is used instead.
        if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_dir) home = entry->pw_dir;
    }
    if (home.empty()) throw std::runtime_error("no home folder");
    return withoutTrailingSlash(home);
}

std::string locationPath(Location location) {
    // Trailing slashes are dropped first, so a root of "/tmp/r/" gives "/tmp/r/keys" with no
    // double slash.
    const std::string root = withoutTrailingSlash(environment("ZENTRAK_ROOT"));
    if (!root.empty()) {
        switch (location) {
            case Location::ProgramData: return root + "/ProgramData";
            case Location::LocalAppData: return root + "/LocalAppData";
            case Location::DriveRoot: return root + "/C";
            case Location::MachineRegistry: return root + "/registry/HKLM";
            case Location::CertStores: return root + "/certstores";
            case Location::Keys: return root + "/keys";
        }
    }
    switch (location) {
        case Location::ProgramData: return "/etc";
        case Location::LocalAppData: return xdgFolder("XDG_DATA_HOME", "/.local/share");
        case Location::DriveRoot: return xdgFolder("XDG_STATE_HOME", "/.local/state");
        case Location::MachineRegistry: return "/var/lib/zentrak/registry";
        case Location::CertStores: return xdgFolder("XDG_DATA_HOME", "/.local/share") + "/zentrak/certstores";
        case Location::Keys: return xdgFolder("XDG_DATA_HOME", "/.local/share") + "/zentrak/keys";
    }
    // Reached only by a value outside the enumerators, since every listed location returns above.
    throw std::logic_error("unknown location");
}

}  // namespace platform
