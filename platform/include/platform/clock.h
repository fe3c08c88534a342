#pragma once
// The one seam for time: every wait and every deadline of the system goes through clock(), so tests
// can replace it (testing/FakeClock) and never really wait. The shipped programs use real time. The
// clock in use lives in the shared runtime library: one per process, also for loaded libraries.
#include <chrono>
#include <memory>

#include "platform/runtime.h"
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
PLATFORM_RUNTIME_API std::shared_ptr<Clock> clock();

// Installs a clock; null restores real time.
PLATFORM_RUNTIME_API void setClock(std::shared_ptr<Clock> replacement);

}  // namespace platform

// Windows' Sleep and tick count, through the seam.
PLATFORM_RUNTIME_API void Sleep(DWORD milliseconds);
PLATFORM_RUNTIME_API ULONGLONG GetTickCount64();
