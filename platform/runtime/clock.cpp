/*
 * Keeps one process-wide Clock that Sleep and GetTickCount64 read through clock(), so setClock can
 * swap in a replacement, and a null replacement restores the real clock. clock() hands out a
 * shared_ptr copy taken under clockMutex, so a caller keeps the clock it got even if setClock
 * replaces it meanwhile.
 */
#include "platform/clock.h"

#include <mutex>
#include <thread>

#include "platform/forksafe.h"

namespace platform {

namespace {

class RealClock final : public Clock {
public:
    std::chrono::steady_clock::time_point steadyNow() override { return std::chrono::steady_clock::now(); }
    std::chrono::system_clock::time_point systemNow() override { return std::chrono::system_clock::now(); }
    void sleepFor(std::chrono::milliseconds duration) override {
        // Leaves the no-fork gate for the length of the sleep, so a fork in another thread does
        // not have to wait for the sleep to end.
        const ForkAllowedScope waiting;
        std::this_thread::sleep_for(duration);
    }
};

ForkSafeMutex clockMutex;

// Never destroyed: libraries still log through the clock while the process exits.
std::shared_ptr<Clock>& current() {
    static auto* instance = new std::shared_ptr<Clock>(std::make_shared<RealClock>());
    return *instance;
}

}  // namespace

std::shared_ptr<Clock> clock() {
    std::lock_guard<ForkSafeMutex> lock(clockMutex);
    return current();
}

void setClock(std::shared_ptr<Clock> replacement) {
    std::lock_guard<ForkSafeMutex> lock(clockMutex);
    current() = replacement ? std::move(replacement) : std::make_shared<RealClock>();
}

}  // namespace platform

void Sleep(DWORD milliseconds) {
    platform::clock()->sleepFor(std::chrono::milliseconds(milliseconds));
}

ULONGLONG GetTickCount64() {
    const auto since = platform::clock()->steadyNow().time_since_epoch();
    return static_cast<ULONGLONG>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}
