#pragma once
// The time-out of every request for connecting, sending and receiving. Always 60 seconds in the
// programs; tests shorten it so that none waits a minute.
#include <cstdint>

namespace varn::net {

uint32_t requestTimeoutMs();

// For tests: clients created while the object lives use the given time-out.
class RequestTimeoutOverride {
public:
    explicit RequestTimeoutOverride(uint32_t milliseconds);
    ~RequestTimeoutOverride();
    RequestTimeoutOverride(const RequestTimeoutOverride&) = delete;
    RequestTimeoutOverride& operator=(const RequestTimeoutOverride&) = delete;

private:
    uint32_t previous_;
};

}  // namespace varn::net
