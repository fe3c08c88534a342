/*
 * A clock that moves only when told. Steady and system time start from fixed points and share one
 * offset, which advance and sleepFor raise. sleepFor also adds to the total reported by slept, so
 * a test sees how long code asked to wait without waiting. FakeClockScope hands a fresh clock to
 * platform::setClock and hands null on destruction.
 */
#include "zentrak/testing/FakeClock.h"

namespace zentrak::testing {

std::chrono::steady_clock::time_point FakeClock::steadyNow() {
    std::lock_guard<std::mutex> lock(mutex_);
    return steadyStart_ + offset_;
}

std::chrono::system_clock::time_point FakeClock::systemNow() {
    std::lock_guard<std::mutex> lock(mutex_);
    return systemStart_ + offset_;
}

void FakeClock::sleepFor(std::chrono::milliseconds duration) {
    std::lock_guard<std::mutex> lock(mutex_);
    offset_ += duration;
    slept_ += duration;
}

void FakeClock::advance(std::chrono::milliseconds duration) {
    std::lock_guard<std::mutex> lock(mutex_);
    offset_ += duration;
}

std::chrono::milliseconds FakeClock::slept() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return slept_;
}

FakeClockScope::FakeClockScope() : clock_(std::make_shared<FakeClock>()) { platform::setClock(clock_); }

FakeClockScope::~FakeClockScope() { platform::setClock(nullptr); }

}  // namespace zentrak::testing
