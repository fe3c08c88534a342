/*
 * Holds the process-wide request timeout, 60 seconds by default; an override swaps in its own
 * value and restores the previous one when destroyed.
 */
#include "varn/net/RequestTimeout.h"

#include <atomic>

namespace varn::net {

namespace {
constexpr uint32_t standardTimeoutMs = 60000;
std::atomic<uint32_t> timeoutMs{standardTimeoutMs};
}  // namespace

uint32_t requestTimeoutMs() {
    return timeoutMs.load();
}

RequestTimeoutOverride::RequestTimeoutOverride(uint32_t milliseconds)
    : previous_(timeoutMs.exchange(milliseconds)) {}

RequestTimeoutOverride::~RequestTimeoutOverride() {
    timeoutMs.store(previous_);
}

}  // namespace varn::net
