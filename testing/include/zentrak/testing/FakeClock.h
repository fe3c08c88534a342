#pragma once
// A clock for tests: sleeping advances time at once, so waits of a minute take no real time.
#include <chrono>
#include <mutex>

#include "platform/clock.h"

namespace zentrak::testing {

class FakeClock final : public platform::Clock {
public:
    std::chrono::steady_clock::time_point steadyNow() override;
    std::chrono::system_clock::time_point systemNow() override;
    void sleepFor(std::chrono::milliseconds duration) override;

    void advance(std::chrono::milliseconds duration);
    // Total time slept through this clock.
    std::chrono::milliseconds slept() const;

private:
    mutable std::mutex mutex_;
    std::chrono::milliseconds offset_{0};
    std::chrono::milliseconds slept_{0};
    std::chrono::steady_clock::time_point steadyStart_ = std::chrono::steady_clock::now();
    std::chrono::system_clock::time_point systemStart_ = std::chrono::system_clock::now();
};

// Real time, but sleeping returns at once: the phone's polling takes no time and no deadline passes.
class NoWaitClock final : public platform::Clock {
public:
    std::chrono::steady_clock::time_point steadyNow() override { return std::chrono::steady_clock::now(); }
    std::chrono::system_clock::time_point systemNow() override { return std::chrono::system_clock::now(); }
    void sleepFor(std::chrono::milliseconds) override {}
};

// Installs a FakeClock for the life of the object.
class FakeClockScope {
public:
    FakeClockScope();
    ~FakeClockScope();
    FakeClock& clock() { return *clock_; }

private:
    std::shared_ptr<FakeClock> clock_;
};

}  // namespace zentrak::testing
