#pragma once
// File helpers of the layer: every persistent write is atomic (temporary file in the same folder,
// flushed, renamed over the target) and shared files are guarded by an advisory lock, because the
// desktop program and the provider use them from two processes.
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

#include "platform/wintypes.h"

namespace platform {

// The Windows error code closest to an errno value.
DWORD errnoToWin32(int error);

// Creates the folder and its missing parents with the given mode. Throws std::system_error.
void makeFolders(const std::string& path, mode_t mode = 0700);

// Replaces path with data atomically; the new file gets the given mode. Throws std::system_error
// (nothing is replaced then).
void writeFileAtomically(const std::string& path, std::string_view data, mode_t mode = 0600);

// The whole file, or nothing when it cannot be opened.
std::optional<std::string> readFile(const std::string& path);

// An exclusive advisory lock (flock) on lockPath, created when missing, held while the object lives.
class FileLock {
public:
    explicit FileLock(const std::string& lockPath);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

private:
    int fd_;
};

}  // namespace platform
