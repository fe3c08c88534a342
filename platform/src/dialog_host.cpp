/*
 * Starts a dialog host program and talks to it over a Unix socket pair. start locates the program,
 * spawns it with one end of the socket, and waits up to kGreetingTime for a Hello carrying the
 * right version and Ready status. A reader thread decodes incoming messages into a queue under
 * mutex_ and marks the host gone on end of stream or bad data, while waitFor scans that queue and
 * sleeps on changed_. send serializes writes on sendMutex_. finish sends End once, waits briefly
 * for the host to close, kills it otherwise, then joins the reader, closes the socket and reaps
 * the child.
 */
#include "dialog_host.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/forksafe.h"
#include "platform/module.h"
#include "platform/text.h"
#include "platform/winerror.h"
#include "platform/wipe.h"

extern char** environ;

namespace platform {

namespace dp = dialogprotocol;

namespace {

constexpr char kHostVariable[] = "ZENTRAK_DIALOG_HOST";
constexpr char kHostName[] = "zentrak-dialog-host";
// How long a host may take to greet, and to leave once told to end.
constexpr std::chrono::seconds kGreetingTime{60};
constexpr std::chrono::seconds kLeavingTime{5};

bool isExecutable(const std::string& path) {
    return !path.empty() && ::access(path.c_str(), X_OK) == 0;
}

std::string folderOfModule(HMODULE module) {
    WCHAR path[4096];
    const DWORD length = GetModuleFileNameW(module, path, 4096);
    // Zero means failure, and a length of 4096 or more means the path was cut off; both give no
    // folder.
    if (length == 0 || length >= 4096) return {};
    const std::string file = utf16ToUtf8(std::u16string_view(path, length));
    const auto slash = file.rfind('/');
    // A path without a slash has no folder to search.
    return slash == std::string::npos ? std::string() : file.substr(0, slash);
}

// Starts program with the child's end of the socket pair as kHostFd and nothing else inherited; its
// standard streams go to /dev/null, since the layer may live inside someone else's program.
pid_t spawnHost(const std::string& program, int childEnd) {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawnattr_init(&attributes);
    ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    ::posix_spawn_file_actions_adddup2(&actions, 1, 2);
    ::posix_spawn_file_actions_adddup2(&actions, childEnd, dp::kHostFd);
    ::posix_spawn_file_actions_addclosefrom_np(&actions, dp::kHostFd + 1);
    // The host starts with no signals blocked and every signal at its default action, whatever the
    // caller has set.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    ::posix_spawnattr_setsigmask(&attributes, &none);
    ::posix_spawnattr_setsigdefault(&attributes, &all);
    ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    std::string argument0 = program;
    char* argv[] = {argument0.data(), nullptr};
    pid_t pid = -1;
    // environ passes this process's environment on unchanged. posix_spawn returns its error code
    // directly rather than setting errno.
    const int error = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv, environ);
    ::posix_spawn_file_actions_destroy(&actions);
    ::posix_spawnattr_destroy(&attributes);
    return error == 0 ? pid : -1;
}

}  // namespace

std::string findDialogHostProgram(HMODULE module) {
    // A set, non-empty variable is final: if it names no executable, no other place is tried.
    if (const char* named = std::getenv(kHostVariable); named && *named) {
        return isExecutable(named) ? std::string(named) : std::string();
    }
    const std::string folder = folderOfModule(module);
    if (!folder.empty() && isExecutable(folder + "/" + kHostName)) return folder + "/" + kHostName;
    if (isExecutable(ZENTRAK_INSTALLED_DIALOG_HOST)) return ZENTRAK_INSTALLED_DIALOG_HOST;
    return {};
}

std::shared_ptr<DialogHost> DialogHost::start(HMODULE module) {
    const std::string program = findDialogHostProgram(module);
    if (program.empty()) throw DialogHostError(ERROR_DIALOG_HOST_NOT_FOUND);
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        throw DialogHostError(ERROR_DIALOG_HOST_FAILED);
    // The child's end must not already be kHostFd, or dup2 would keep its close-on-exec flag.
    int childEnd = ends[1];
    // When childEnd equals kHostFd, dup2 would do nothing and keep close-on-exec. Moving it above
    // kHostFd also keeps it clear of descriptors 0 to 2, which the file actions reopen first.
    if (childEnd <= dp::kHostFd) {
        // The duplicate keeps close-on-exec, so only the dup2 copy at kHostFd survives exec.
        childEnd = ::fcntl(ends[1], F_DUPFD_CLOEXEC, dp::kHostFd + 1);
        ::close(ends[1]);
    }
    const pid_t pid = childEnd < 0 ? -1 : spawnHost(program, childEnd);
    // The parent drops its copy of the child's end, so the host's exit is seen as end of stream.
    if (childEnd >= 0) ::close(childEnd);
    if (pid < 0) {
        ::close(ends[0]);
        throw DialogHostError(ERROR_DIALOG_HOST_NOT_FOUND);
    }
    // The constructor starts the reader thread, which must be running before the greeting can
    // arrive.
    std::shared_ptr<DialogHost> host(new DialogHost(pid, ends[0]));
    const auto hello = host->waitFor([](const dp::Message& m) { return m.type == dp::MessageType::Hello; },
                                     [] { return false; }, kGreetingTime);
    // A missing greeting, a timeout and a version mismatch are all reported as
    // ERROR_DIALOG_HOST_FAILED. finish stops and reaps the child before the throw.
    if (!hello || hello->version != dp::kVersion) {
        host->finish(-1);
        throw DialogHostError(ERROR_DIALOG_HOST_FAILED);
    }
    if (hello->status != dp::HelloStatus::Ready) {
        host->finish(-1);
        throw DialogHostError(ERROR_DIALOG_NO_DISPLAY);
    }
    return host;
}

DialogHost::DialogHost(pid_t pid, int fd) : pid_(pid), fd_(fd) {
    reader_ = std::thread([this] { readLoop(); });
}

DialogHost::~DialogHost() {
    finish(-1);
}

// Ends at the first failed read. After that, gone_ makes waitFor return nothing once no queued
// message matches.
void DialogHost::readLoop() {
    dp::FrameReader frames;
    for (;;) {
        std::optional<dp::Message> message;
        try {
            message = dp::readMessage(fd_, frames);
        } catch (...) {
            message.reset();  // a host that speaks nonsense is treated as gone
        }
        std::lock_guard<std::mutex> lock(mutex_);
        if (!message) {
            gone_ = true;
            changed_.notify_all();
            return;
        }
        queue_.push_back(std::move(*message));
        changed_.notify_all();
    }
}

bool DialogHost::send(const dp::Message& message) {
    std::vector<uint8_t> frame = dp::encode(message);
    bool sent;
    {
        // A host that reads late (a stopped display) holds the write up: forks go on meanwhile. The
        // lock is held across that wait, so it is taken only here, outside the no-fork scope.
        const ForkAllowedScope waitingForTheHost;
        std::lock_guard<std::mutex> lock(sendMutex_);
        sent = dp::writeFrame(fd_, frame);
    }
    // The encoded frame may hold typed text, so it is wiped after writing.
    wipe(frame);
    return sent;
}

std::optional<dp::Message> DialogHost::waitFor(const std::function<bool(const dp::Message&)>& match,
                                               const std::function<bool()>& stop,
                                               std::optional<std::chrono::milliseconds> timeout) {
    const ForkAllowedScope waitingForTheUser;
    std::unique_lock<std::mutex> lock(mutex_);
    // Without a timeout, the deadline is never used.
    const auto deadline = std::chrono::steady_clock::now() + timeout.value_or(std::chrono::milliseconds(0));
    for (;;) {
        // Messages that do not match stay queued, in order, for other waiters.
        for (auto it = queue_.begin(); it != queue_.end(); ++it) {
            if (match(*it)) {
                dp::Message found = std::move(*it);
                queue_.erase(it);
                return found;
            }
        }
        // Queued matches are still delivered after the host is gone; only a fruitless search stops
        // here.
        if (gone_ || stop()) return std::nullopt;
        if (!timeout) {
            changed_.wait(lock);
        } else if (changed_.wait_until(lock, deadline) == std::cv_status::timeout) {
            return std::nullopt;
        }
    }
}

void DialogHost::wake() {
    std::lock_guard<std::mutex> lock(mutex_);
    changed_.notify_all();
}

void DialogHost::finish(int result) {
    const ForkAllowedScope waitingForTheHost;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Only the first call proceeds, so the destructor's finish(-1) after an explicit finish
        // does nothing.
        if (finished_) return;
        finished_ = true;
    }
    dp::Message end;
    end.type = dp::MessageType::End;
    end.result = result;
    // If the host is already gone, the send just fails and the wait below returns at once.
    send(end);
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // Gives the host kLeavingTime to close its end before killing it.
        if (!changed_.wait_for(lock, kLeavingTime, [this] { return gone_; })) ::kill(pid_, SIGKILL);
    }
    ::shutdown(fd_, SHUT_RDWR);
    // The shutdown above unblocks a pending read, so the reader returns and can be joined before
    // fd_ is closed.
    reader_.join();
    ::close(fd_);
    // The wait is retried on EINTR, so an interrupted wait still reaps the child.
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
    std::lock_guard<std::mutex> lock(mutex_);
    // Unclaimed messages may carry typed text, so they are wiped before being dropped.
    for (auto& message : queue_) message.wipe();
    queue_.clear();
}

}  // namespace platform
