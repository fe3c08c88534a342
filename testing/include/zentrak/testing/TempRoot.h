#pragma once
// A fresh temporary ZENTRAK_ROOT for one test: created on construction, made the process's
// ZENTRAK_ROOT, restored and removed on destruction.
#include <string>
#include <vector>

namespace zentrak::testing {

class TempRoot {
public:
    TempRoot();
    ~TempRoot();
    TempRoot(const TempRoot&) = delete;
    TempRoot& operator=(const TempRoot&) = delete;

    const std::string& path() const { return path_; }
    // path() + "/" + relative
    std::string operator/(const std::string& relative) const { return path_ + "/" + relative; }

private:
    std::string path_;
    std::string previous_;
    bool hadPrevious_;
};

// Writes a file (creating its folders); throws on failure.
void writeTextFile(const std::string& path, const std::string& content);

// Every regular file below a folder, as paths relative to it, sorted.
std::vector<std::string> filesBelow(const std::string& folder);

}  // namespace zentrak::testing
