/*
 * Tells whether a path changed since it was last seen by comparing its stat results field by
 * field, and whether its last modification is far enough in the past for equal stamps to count.
 */
#include "filestamp.h"

#include <ctime>

namespace platform {

namespace {

// Coarser than any file system's time stamps (FAT's two seconds included).
constexpr time_t kSettledAfterSeconds = 3;

bool sameTime(const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

}  // namespace

// Device and inode tell a replaced file from the same one, and size and both times catch edits
// made in place.
bool FileStamp::operator==(const FileStamp& other) const {
    return device == other.device && inode == other.inode && size == other.size &&
           sameTime(modified, other.modified) && sameTime(changed, other.changed);
}

bool FileStamp::settled() const {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    // Only whole seconds are compared: modified at 10.9 s and read at 13.0 s gives 13 - 10 = 3,
    // which is settled.
    return now.tv_sec - modified.tv_sec >= kSettledAfterSeconds;
}

std::optional<FileStamp> fileStamp(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return std::nullopt;
    return FileStamp{info.st_dev, info.st_ino, info.st_size, info.st_mtim, info.st_ctim};
}

}  // namespace platform
