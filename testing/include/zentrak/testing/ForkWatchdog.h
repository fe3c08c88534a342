#pragma once
// Guards a test's fork() that must not wait for something (a lock, a peer): should the fork not have
// returned within the bound, the watchdog lets go of that thing, so the fork returns and the test
// fails instead of hanging. Its thread starts on construction, before the test forks, and only waits
// meanwhile, so no thread of it allocates when the test forks.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace zentrak::testing {

class ForkWatchdog {
public:
    ForkWatchdog(std::chrono::seconds bound, std::function<void()> letGo);
    // Says the fork returned, if not said yet.
    ~ForkWatchdog();
    ForkWatchdog(const ForkWatchdog&) = delete;
    ForkWatchdog& operator=(const ForkWatchdog&) = delete;

    // The test is about to fork: the bound starts.
    void forking();
    // The fork returned (or none will be made): ends the watchdog. True when that was before it let go;
    // every call answers the same.
    bool returned();

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool forking_ = false;
    bool returned_ = false;
    bool letGo_ = false;
    std::thread thread_;
};

}  // namespace zentrak::testing
