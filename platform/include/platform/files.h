#pragma once
// File helpers of the layer: every persistent write is atomic (temporary file in the same folder,
// flushed, renamed over the target) and shared files are guarded by an advisory lock, because the
// desktop program and the provider use them from two processes.
#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

#include "platform/wintypes.h"

namespace platform {

// The Windows error code closest to an errno value.
DWORD errnoToWin32(int error);

// Creates the folder and its missing parents with the given mode. Throws std::system_error.
void makeFolders(const std::string& path, mode_t mode = 0700);

// Replaces path with data atomically; the new file gets the given mode. Throws std::system_error
// (nothing is replaced then). The temporary file is path + ".tmp-" + its writer's mark (see
// isStaleTemporary); temporaries in the folder whose writer is gone are removed first.
void writeFileAtomically(const std::string& path, std::string_view data, mode_t mode = 0600);

// Removes the files of the folder whose names match, as far as it can.
void removeFilesIn(const std::string& folder, bool (*matches)(std::string_view name));

// Whether a file name is a temporary file of writeFileAtomically.
bool isTemporaryName(std::string_view name);

// Whether a file name is a temporary file whose writer is gone: another boot, or no process with its
// id and start time. Temporaries of live writers and other names are not stale.
bool isStaleTemporary(std::string_view name);

// The whole file, or nothing when it cannot be opened or read (errno tells why). Opened close-on-exec,
// as every descriptor of the layer is: a program another thread spawns meanwhile inherits none.
std::optional<std::string> readFile(const std::string& path);

// An exclusive advisory lock (flock) on lockPath, created when missing, held while the object lives.
// Waiting for another process to let go of it lets forks happen (ForkAllowedScope): take it holding no
// ForkSafeMutex, and a mutex held while taking it is taken with lockAllowingFork by every taker.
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
