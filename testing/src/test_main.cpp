// main() of every test program: the whole process gets its own temporary ZENTRAK_ROOT, HOME and XDG
// folders, so no test can reach the real home folder even when it forgets its own TempRoot.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    std::string pattern = (fs::temp_directory_path() / "zentrak-tests-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) return 2;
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
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    std::error_code ignored;
    fs::remove_all(root, ignored);
    return result;
}
