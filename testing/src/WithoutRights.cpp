/*
 * Runs a test body without machine-wide rights and returns the string it produces. As root, it
 * prepares the drive root and local app data folders for kNobody. It then forks a child that drops
 * to that uid and gid and sends the body's result back through a pipe. Without root, it makes the
 * registry folder read-only while the body runs. In both paths, exceptions from the body become
 * the result string.
 */
#include "zentrak/testing/WithoutRights.h"

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <string>

#include "platform/files.h"
#include "platform/locations.h"

namespace zentrak::testing {

namespace {

constexpr uid_t kNobody = 65534;

// "/a/b" gives "/a", and "/a" or a path with no slash gives "/".
std::string parentOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

// Lets others pass through the folders from path up to the first one that already lets them.
void openPath(std::string path) {
    while (path != "/") {
        struct stat info {};
        if (::stat(path.c_str(), &info) != 0) throw std::runtime_error("cannot open " + path);
        // Stops at the first folder that already has the others-execute bit; folders above it are
        // left as they are.
        if (info.st_mode & S_IXOTH) return;
        ::chmod(path.c_str(), (info.st_mode & 07777) | S_IXOTH);
        path = parentOf(path);
    }
}

// An exception from body becomes "exception: " plus what(), or just "exception", so the child
// always reaches its write and exit.
std::string safely(const std::function<std::string()>& body) {
    try {
        return body();
    } catch (const std::exception& error) {
        return std::string("exception: ") + error.what();
    } catch (...) {
        return "exception";
    }
}

std::string inChild(const std::function<std::string()>& body) {
    // Both folders are made mode 0700 and handed to kNobody, and their parents are opened for
    // passing through, so the child can reach them.
    const std::string drive = platform::locationPath(platform::Location::DriveRoot);
    const std::string local = platform::locationPath(platform::Location::LocalAppData);
    platform::makeFolders(platform::locationPath(platform::Location::MachineRegistry), 0755);
    for (const auto& folder : {drive, local}) {
        platform::makeFolders(folder, 0700);
        if (::chown(folder.c_str(), kNobody, kNobody) != 0)
            throw std::runtime_error("cannot hand over " + folder);
        openPath(parentOf(folder));
    }
    openPath(platform::locationPath(platform::Location::MachineRegistry));

    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0) throw std::runtime_error("pipe");
    const pid_t child = ::fork();
    if (child < 0) throw std::runtime_error("fork");
    if (child == 0) {
        ::close(pipeEnds[0]);
        std::string result;
        // setgroups and setgid must come before setuid, because after setuid the process may no
        // longer change its groups.
        if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) {
            result = "cannot drop rights";
        } else {
            result = safely(body);
        }
        size_t written = 0;
        while (written < result.size()) {
            const ssize_t n = ::write(pipeEnds[1], result.data() + written, result.size() - written);
            if (n <= 0) break;
            written += static_cast<size_t>(n);
        }
        ::_exit(0);
    }
    ::close(pipeEnds[1]);
    // The parent closed its write end just above, so read sees EOF once the child exits and its
    // copy closes. EINTR is retried.
    std::string result;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)) {
        if (n > 0) result.append(buffer, static_cast<size_t>(n));
    }
    ::close(pipeEnds[0]);
    // Only reaps the child; its exit status is ignored, and the pipe's text is the only result.
    int status = 0;
    ::waitpid(child, &status, 0);
    return result;
}

std::string inThisProcess(const std::function<std::string()>& body) {
    const std::string registry = platform::locationPath(platform::Location::MachineRegistry);
    // Mode 0555 removes write permission for everyone; the body runs inside safely, so a throw
    // cannot skip restoring 0755.
    platform::makeFolders(registry, 0755);
    ::chmod(registry.c_str(), 0555);
    std::string result = safely(body);
    ::chmod(registry.c_str(), 0755);
    return result;
}

}  // namespace

std::string runWithoutMachineRights(const std::function<std::string()>& body) {
    if (!platform::relocated()) throw std::logic_error("runWithoutMachineRights needs a ZENTRAK_ROOT");
    // Root can write regardless of mode bits, so only a child running as another uid loses the
    // rights.
    return ::geteuid() == 0 ? inChild(body) : inThisProcess(body);
}

}  // namespace zentrak::testing
