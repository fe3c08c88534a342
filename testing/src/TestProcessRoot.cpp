#include "zentrak/testing/TestProcessRoot.h"

#include <cstdlib>
#include <filesystem>

namespace zentrak::testing {

TestProcessRoot::TestProcessRoot() {
    namespace fs = std::filesystem;
    std::string pattern = (fs::temp_directory_path() / "zentrak-tests-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) return;
    const fs::path root = pattern;
    fs::create_directories(root / "home");
    ::setenv("HOME", (root / "home").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root / "home/.local/share").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (root / "home/.local/state").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root / "home/.config").c_str(), 1);
    ::setenv("ZENTRAK_ROOT", (root / "zentrak").c_str(), 1);
    ::setenv("TZ", "UTC", 0);
    // The system's proxy settings (the default proxy mode) would send loopback requests elsewhere.
    for (const char* proxy :
         {"http_proxy", "https_proxy", "all_proxy", "HTTPS_PROXY", "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
        ::unsetenv(proxy);
    }
    // No test shows a real dialog: one that wants dialogs names its own host (ScriptedDialogHost).
    ::setenv("ZENTRAK_DIALOG_HOST", (root / "no-dialog-host").c_str(), 1);
    root_ = root.string();
}

TestProcessRoot::~TestProcessRoot() {
    if (root_.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
}

}  // namespace zentrak::testing
