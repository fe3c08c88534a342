/*
 * Gives each test a private temporary folder and exports it as ZENTRAK_ROOT. On destruction it
 * restores the earlier value, or unsets the variable if there was none, and deletes the folder.
 * Also provides helpers that write a text file and list the files under a folder.
 */
#include "zentrak/testing/TempRoot.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace zentrak::testing {

namespace fs = std::filesystem;

TempRoot::TempRoot() {
    const char* previous = std::getenv("ZENTRAK_ROOT");
    // Tracked apart from previous_ so that a variable which was unset is unset again, rather than
    // being set to an empty value.
    hadPrevious_ = previous != nullptr;
    if (previous) previous_ = previous;
    std::string pattern = (fs::temp_directory_path() / "zentrak-test-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot create a temporary folder");
    path_ = pattern;
    ::setenv("ZENTRAK_ROOT", path_.c_str(), 1);
}

TempRoot::~TempRoot() {
    if (hadPrevious_) {
        ::setenv("ZENTRAK_ROOT", previous_.c_str(), 1);
    } else {
        ::unsetenv("ZENTRAK_ROOT");
    }
    std::error_code ignored;
    // Owner permissions are added back first, so folders a test made read-only can still be
    // emptied by remove_all.
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(path_, ignored);
}

void writeTextFile(const std::string& path, const std::string& content) {
    // Missing parent folders are created first, and a failed write throws.
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out) throw std::runtime_error("cannot write " + path);
}

std::vector<std::string> filesBelow(const std::string& folder) {
    std::vector<std::string> files;
    if (!fs::exists(folder)) return files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file()) files.push_back(fs::relative(entry.path(), folder).string());
    }
    // recursive_directory_iterator gives no set order, so the relative paths are sorted to keep
    // comparisons stable, e.g. {"a/b.txt", "c.txt"}.
    std::sort(files.begin(), files.end());
    return files;
}

}  // namespace zentrak::testing
