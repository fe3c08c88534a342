#pragma once
// Waiting in a test for something another thread or process does: look again every millisecond until
// it holds, giving up only after a bound far beyond any healthy run.
#include <chrono>
#include <thread>

namespace zentrak::testing {

// True once condition() holds; false when bound passed first.
template <typename Condition>
bool eventually(Condition condition, std::chrono::steady_clock::duration bound = std::chrono::minutes(1)) {
    const auto givingUp = std::chrono::steady_clock::now() + bound;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > givingUp) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace zentrak::testing
