#pragma once
// The outcome of one JSON request: whether the service answered, and with which HTTP status.
#include <cstdint>

#include "zentrak/model/NetworkCondition.h"

namespace zentrak::model {

struct TransportResult {
    NetworkCondition condition = NetworkCondition::ONLINE;
    uint16_t httpStatus = 0;  // 0 when OFFLINE
};

}  // namespace zentrak::model
