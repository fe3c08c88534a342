#pragma once
// One running dialog host program: started for one dialog (or message box), spoken to over a socket
// pair, read by a thread of its own that queues what the host says.
#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/dialogprotocol.h"

namespace platform {

// A host that could not be started or greeted; code is the last error to report.
class DialogHostError : public std::runtime_error {
public:
    explicit DialogHostError(DWORD code) : std::runtime_error("dialog host"), code(code) {}
    DWORD code;
};

// The host program for dialogs of a module: ZENTRAK_DIALOG_HOST when set, else zentrak-dialog-host
// beside the module, else the installed one; empty when none is there.
std::string findDialogHostProgram(HMODULE module);

class DialogHost {
public:
    // Starts the host program and waits for its greeting. Throws DialogHostError.
    static std::shared_ptr<DialogHost> start(HMODULE module);
    ~DialogHost();
    DialogHost(const DialogHost&) = delete;
    DialogHost& operator=(const DialogHost&) = delete;

    // Waits while the host does not read, letting forks happen. False when the host is gone.
    bool send(const dialogprotocol::Message& message);
    uint32_t nextSequence() { return ++sequence_; }

    // Takes the first queued message that match accepts, waiting for it. Nothing when the host is gone,
    // when stop() holds (checked under the queue's lock; call wake() after changing what it reads) or
    // when timeout passes.
    std::optional<dialogprotocol::Message> waitFor(
        const std::function<bool(const dialogprotocol::Message&)>& match,
        const std::function<bool()>& stop = [] { return false; },
        std::optional<std::chrono::milliseconds> timeout = std::nullopt);
    void wake();

    // Tells the host to end, waits a moment for it to leave (then kills it) and reaps it. Idempotent.
    void finish(int result);

private:
    DialogHost(pid_t pid, int fd);
    void readLoop();

    pid_t pid_;
    int fd_;
    std::atomic<uint32_t> sequence_{0};
    std::mutex sendMutex_;  // held across a write that waits for the host: taken only in send()
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<dialogprotocol::Message> queue_;
    bool gone_ = false;
    bool finished_ = false;
    std::thread reader_;
};

}  // namespace platform
