#pragma once
// The one seam for time: every wait and every deadline of the system goes through clock(), so tests
// can replace it (testing/FakeClock) and never really wait. The shipped programs use real time.
#include <chrono>
#include <memory>

#include "platform/wintypes.h"

namespace platform {

class Clock {
public:
    virtual ~Clock() = default;
    virtual std::chrono::steady_clock::time_point steadyNow() = 0;
    virtual std::chrono::system_clock::time_point systemNow() = 0;
    virtual void sleepFor(std::chrono::milliseconds duration) = 0;
};

// The clock in use (real time unless a test installed another).
std::shared_ptr<Clock> clock();

// Installs a clock; null restores real time.
void setClock(std::shared_ptr<Clock> replacement);

}  // namespace platform

// Windows' Sleep and tick count, through the seam.
void Sleep(DWORD milliseconds);
ULONGLONG GetTickCount64();
