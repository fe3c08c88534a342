#include "zentrak/provider/Log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>

#include "platform/clock.h"
#include "platform/files.h"
#include "platform/forksafe.h"
#include "platform/lasterror.h"
#include "platform/locations.h"

namespace zentrak::provider {

namespace {

constexpr const char* kLogFileName = "ZENTRAK_PROVIDER.log";

// Keeps errno and the thread's last error for the caller, who may read them after logging a failure.
class KeepErrors {
public:
    KeepErrors() : errno_(errno), lastError_(GetLastError()) {}
    ~KeepErrors() {
        errno = errno_;
        SetLastError(lastError_);
    }

private:
    int errno_;
    DWORD lastError_;
};

void appendToFile(const std::string& folder, const std::string& line) {
    try {
        platform::makeFolders(folder, 0700);
    } catch (...) {
        return;
    }
    const std::string path = folder + "/" + kLogFileName;
    // A log line keeps forks out while it is written, so it never waits for a reader, should the log
    // be a FIFO: no lock, and O_NONBLOCK.
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0600);
    if (fd < 0) return;
    // One write per line, so lines of several threads and processes do not mix.
    size_t written = 0;
    while (written < line.size()) {
        const ssize_t n = ::write(fd, line.data() + written, line.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        written += static_cast<size_t>(n);
    }
    ::close(fd);
}

}  // namespace

std::string logFilePath() {
    return platform::locationPath(platform::Location::DriveRoot) + "/" + kLogFileName;
}

std::string formatLogLine(const std::tm& localTime, std::string_view message) {
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%02d/%02d/%04d %02d:%02d:%02d - ", localTime.tm_mday,
                  localTime.tm_mon + 1, localTime.tm_year + 1900, localTime.tm_hour, localTime.tm_min,
                  localTime.tm_sec);
    std::string line = stamp;
    line += message;
    line += "\r\n";
    return line;
}

void writeLogLine(std::string_view message) noexcept {
    const KeepErrors keep;
    try {
        // The C library's time zone lock, among others: a fork must not leave it held in the child.
        const platform::NoForkScope noFork;
        const auto now = std::chrono::system_clock::to_time_t(platform::clock()->systemNow());
        std::tm local{};
        if (!::localtime_r(&now, &local)) return;
        appendToFile(platform::locationPath(platform::Location::DriveRoot), formatLogLine(local, message));
    } catch (...) {
    }
}

}  // namespace zentrak::provider
