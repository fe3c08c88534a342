#pragma once
// The outcome of a service operation: a message (empty on success) and whether the service answered.
#include <cstdint>
#include <string>

#include "zentrak/model/NetworkCondition.h"

namespace zentrak::model {

struct OperationResult {
    std::string message;  // UTF-8; empty on success
    NetworkCondition condition = NetworkCondition::ONLINE;

    bool succeeded() const { return condition == NetworkCondition::ONLINE && message.empty(); }
};

enum class RefreshStatus : int32_t {
    FAILED = 0,
    NOT_MODIFIED = 1,  // the service answered 304
    UPDATED = 2,       // the list was replaced
};

// A refresh of a cached list: the operation's outcome and what became of the list.
struct RefreshResult : OperationResult {
    RefreshStatus status = RefreshStatus::FAILED;
};

}  // namespace zentrak::model
