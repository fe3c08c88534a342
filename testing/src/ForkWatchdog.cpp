/*
 * Arms a one-shot timeout around a fork and reports whether the fork came back in time. A
 * background thread waits for `forking()` or `returned()`, then waits up to `bound` for
 * `returned()`; on timeout it sets `letGo_` and runs `letGo`. All flags are guarded by `mutex_`
 * and announced through `changed_`.
 */
#include "zentrak/testing/ForkWatchdog.h"

#include <utility>

namespace zentrak::testing {

ForkWatchdog::ForkWatchdog(std::chrono::seconds bound, std::function<void()> letGo) {
    thread_ = std::thread([this, bound, letGo = std::move(letGo)] {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return forking_ || returned_; });
        // The bound only starts counting after `forking()`. If `returned()` comes first, this wait
        // succeeds at once and `letGo` never runs.
        if (changed_.wait_for(lock, bound, [&] { return returned_; })) return;
        letGo_ = true;
        // Runs with `mutex_` held, so `letGo` must not call `forking()` or `returned()`.
        letGo();
    });
}

ForkWatchdog::~ForkWatchdog() {
    returned();
}

void ForkWatchdog::forking() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        forking_ = true;
    }
    changed_.notify_all();
}

bool ForkWatchdog::returned() {
    bool first;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        first = !returned_;
        returned_ = true;
    }
    changed_.notify_all();
    // Only the first call joins, so the destructor's call after an explicit one is harmless.
    if (first) thread_.join();
    std::lock_guard<std::mutex> lock(mutex_);
    return !letGo_;
}

}  // namespace zentrak::testing
