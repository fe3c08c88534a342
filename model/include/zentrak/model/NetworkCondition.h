#pragma once
// The outcome of a service call as the callers see it.
#include <cstdint>

namespace zentrak::model {

enum class NetworkCondition : int32_t {
    ONLINE = 0,   // the service answered
    OFFLINE = 1,  // the host could not be reached
};

}  // namespace zentrak::model
