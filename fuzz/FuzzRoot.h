#pragma once
// Every fuzz target runs in a temporary ZENTRAK_ROOT of its own (and HOME), removed at exit, so that
// nothing reaches the user's folders.
#include <stdlib.h>

#include <filesystem>
#include <string>

namespace zentrak::fuzz {

class FuzzRoot {
public:
    FuzzRoot() {
        std::string pattern = (std::filesystem::temp_directory_path() / "zentrak-fuzz-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) ::abort();
        path_ = pattern;
        ::setenv("ZENTRAK_ROOT", path_.c_str(), 1);
        ::setenv("HOME", path_.c_str(), 1);
    }
    ~FuzzRoot() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Made on the first input, removed when the process ends.
inline const FuzzRoot& fuzzRoot() {
    static const FuzzRoot root;
    return root;
}

}  // namespace zentrak::fuzz
