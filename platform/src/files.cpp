/*
 * File helpers for the platform layer that report failures as std::system_error carrying errno,
 * plus a mapping from errno to Win32 codes. writeFileAtomically writes to a temporary name, syncs
 * it and renames it over the target. Each temporary name carries its writer's pid, process start
 * time, boot and a random number, so a later write can tell leftovers of dead writers from files
 * still being written and remove them first. FileLock holds an exclusive flock for its lifetime.
 */
#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <random>
#include <sstream>
#include <system_error>

#include "platform/forksafe.h"
#include "platform/winerror.h"

namespace platform {

namespace {

// Reads errno at the call, so callers that clean up first save errno and restore it before
// calling.
[[noreturn]] void fail(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

// "a" gives ".", "/a" gives "/" and "/a/b" gives "/a".
std::string parentOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

constexpr std::string_view kTemporaryMark = ".tmp-";

// The process start time, in clock ticks since boot (field 22 of /proc/<pid>/stat); nothing when no
// such process exists.
std::optional<unsigned long long> startTimeOf(pid_t pid) {
    const auto stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    if (!stat) return std::nullopt;
    const auto close = stat->rfind(')');  // the command name may hold blanks and parentheses
    if (close == std::string::npos) return std::nullopt;
    std::istringstream fields(stat->substr(close + 1));
    std::string field;
    for (int k = 3; k < 22; ++k) fields >> field;  // state ... itrealvalue
    unsigned long long start = 0;
    if (!(fields >> start)) return std::nullopt;
    return start;
}

// The first eight hex digits of this boot's id.
std::string bootMark() {
    // Computed once per process and, if the file can't be read or is too short, replaced by a
    // fixed fallback.
    static const std::string mark = [] {
        const auto id = readFile("/proc/sys/kernel/random/boot_id");
        return id && id->size() >= 8 ? id->substr(0, 8) : std::string("00000000");
    }();
    return mark;
}

// <pid>.<start time>.<boot>.<random>, the numbers in hex: short enough that the longest key file name
// with it stays a valid file name. Read for each write: a child made by fork() marks its own.
std::string writerMark() {
    // The pid and start time tell a dead writer from a reused pid; the random part separates
    // threads and repeated writes within one process. std::hex prints lowercase, which parseHex
    // expects.
    static thread_local std::mt19937 generator{std::random_device{}()};
    const pid_t self = ::getpid();
    std::ostringstream out;
    out << std::hex << self << '.' << startTimeOf(self).value_or(0) << '.' << bootMark() << '.' << generator();
    return out.str();
}

// Only lowercase hex of 1 to 16 digits, so the value fits in 64 bits.
bool parseHex(std::string_view text, unsigned long long& value) {
    if (text.empty() || text.size() > 16) return false;
    value = 0;
    for (char c : text) {
        const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (digit < 0) return false;
        value = value * 16 + static_cast<unsigned>(digit);
    }
    return true;
}

}  // namespace

// Any errno not listed becomes ERROR_INVALID_FUNCTION.
DWORD errnoToWin32(int error) {
    switch (error) {
        case 0:
            return ERROR_SUCCESS;
        case ENOENT:
            return ERROR_PATH_NOT_FOUND;
        case ENOTDIR:
            return ERROR_PATH_NOT_FOUND;
        case EACCES:
        case EPERM:
        case EROFS:
            return ERROR_ACCESS_DENIED;
        case EEXIST:
            return ERROR_ALREADY_EXISTS;
        case ENOMEM:
            return ERROR_NOT_ENOUGH_MEMORY;
        case ENOSPC:
            return ERROR_DISK_FULL;
        case EINVAL:
            return ERROR_INVALID_PARAMETER;
        case ENAMETOOLONG:
            return ERROR_INVALID_PARAMETER;
        default:
            return ERROR_INVALID_FUNCTION;
    }
}

// Creates missing ancestors first, recursing until one exists. The recursion stops at "/" or "."
// because parentOf returns them unchanged or they exist. An existing non-folder throws ENOTDIR.
void makeFolders(const std::string& path, mode_t mode) {
    if (path.empty()) return;
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0) {
        if (!S_ISDIR(info.st_mode)) {
            errno = ENOTDIR;
            fail("not a folder: " + path);
        }
        return;
    }
    const std::string parent = parentOf(path);
    if (parent != path) makeFolders(parent, mode);
    // EEXIST is accepted because another process may create the same folder at the same moment.
    if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST) fail("cannot create folder " + path);
}

bool isTemporaryName(std::string_view name) {
    return name.find(kTemporaryMark) != std::string_view::npos;
}

// Looks at the part after the last mark: four dot-separated fields, the fourth taking the rest.
// Names that do not parse count as not stale and are left alone.
bool isStaleTemporary(std::string_view name) {
    const auto mark = name.rfind(kTemporaryMark);
    if (mark == std::string_view::npos) return false;
    std::string_view rest = name.substr(mark + kTemporaryMark.size());
    std::string_view parts[4];
    for (int k = 0; k < 4; ++k) {
        const auto dot = k < 3 ? rest.find('.') : rest.size();
        if (dot == std::string_view::npos) return false;
        parts[k] = rest.substr(0, dot);
        rest.remove_prefix(std::min(rest.size(), dot + 1));
    }
    unsigned long long pid = 0, start = 0, boot = 0, random = 0;
    if (!parseHex(parts[0], pid) || !parseHex(parts[1], start) || parts[2].size() != 8 ||
        !parseHex(parts[2], boot) || !parseHex(parts[3], random))
        return false;  // not a name this writer gives
    // A different boot, or a pid out of range, means the writer cannot be running now.
    if (parts[2] != bootMark()) return true;
    if (pid == 0 || pid > 0x7fffffff) return true;
    const auto running = startTimeOf(static_cast<pid_t>(pid));
    // Stale when the process is gone or its start time differs, which means its pid was reused; a
    // live writer's file is kept.
    return !running || *running != start;
}

// A missing folder removes nothing; failed unlinks are ignored.
void removeFilesIn(const std::string& folder, bool (*matches)(std::string_view name)) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return;
    while (const dirent* entry = ::readdir(dir))
        if (matches(entry->d_name)) ::unlinkat(::dirfd(dir), entry->d_name, 0);
    ::closedir(dir);
}

void writeFileAtomically(const std::string& path, std::string_view data, mode_t mode) {
    // Leftovers from dead writers are cleared first, so temporaries do not pile up beside the
    // target.
    removeFilesIn(parentOf(path), isStaleTemporary);
    const std::string temporary = path + std::string(kTemporaryMark) + writerMark();
    // O_EXCL makes an existing name fail instead of being overwritten.
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) fail("cannot create " + temporary);
    size_t written = 0;
    while (written < data.size()) {
        const ssize_t n = ::write(fd, data.data() + written, data.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int error = errno;
            ::close(fd);
            ::unlink(temporary.c_str());
            errno = error;
            fail("cannot write " + temporary);
        }
        written += static_cast<size_t>(n);
    }
    // fchmod sets mode exactly, since open's mode is reduced by the umask. fsync puts the content
    // on disk before the rename makes it visible under path.
    if (::fchmod(fd, mode) != 0 || ::fsync(fd) != 0) {
        const int error = errno;
        ::close(fd);
        ::unlink(temporary.c_str());
        errno = error;
        fail("cannot flush " + temporary);
    }
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        errno = error;
        fail("cannot close " + temporary);
    }
    // rename replaces path in one step, so readers see either the old file or the complete new
    // one.
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        errno = error;
        fail("cannot replace " + path);
    }
}

// Nothing on open or read failure, with that errno kept; interrupted reads are retried.
std::optional<std::string> readFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string content;
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            content.append(buffer, static_cast<size_t>(n));
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            const int error = errno;
            ::close(fd);
            errno = error;
            return std::nullopt;
        }
    }
    ::close(fd);
    return content;
}

// Creates the lock file if needed and blocks until the exclusive flock is granted; any failure
// closes the descriptor and throws.
FileLock::FileLock(const std::string& lockPath)
    : fd_(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
    if (fd_ < 0) fail("cannot open lock " + lockPath);
    // Another process may hold the lock for long: forks go on while this thread waits for it.
    const ForkAllowedScope waitingForTheLock;
    while (::flock(fd_, LOCK_EX) != 0) {
        if (errno == EINTR) continue;
        const int error = errno;
        ::close(fd_);
        errno = error;
        fail("cannot lock " + lockPath);
    }
}

FileLock::~FileLock() {
    ::flock(fd_, LOCK_UN);
    ::close(fd_);
}

}  // namespace platform
