#pragma once
// The provider log's line for an exception caught at an entry point.
#include <exception>

#include "zentrak/provider/Log.h"

namespace zentrak::provider {

inline void logException(const char* function, const std::exception& exception) noexcept {
    writeLog(function, kExceptionText, exception.what());
}

}  // namespace zentrak::provider
