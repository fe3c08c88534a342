#pragma once
// What tells whether a file or folder changed: its identity and its change times.
#include <sys/stat.h>

#include <optional>
#include <string>

namespace platform {

struct FileStamp {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    timespec changed{};

    bool operator==(const FileStamp& other) const;
    bool operator!=(const FileStamp& other) const { return !(*this == other); }

    // True when the last modification is old enough that a later one cannot carry the same time,
    // whatever the file system's time granularity. Until then equal stamps prove nothing.
    bool settled() const;
};

// Nothing when the path does not exist or cannot be examined.
std::optional<FileStamp> fileStamp(const std::string& path);

}  // namespace platform
