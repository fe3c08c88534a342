#pragma once
// The provider log's line for an exception caught at an entry point.
#include <exception>

#include "zentrak/provider/Log.h"

namespace zentrak::provider {

// "*** Exceção: " in Windows-1252, as the log writes its own texts.
inline constexpr const char* kExceptionLogText = "*** Exce\xE7\xE3o: ";

inline void logException(const char* function, const std::exception& exception) noexcept {
    writeLog(function, kExceptionLogText, exception.what());
}

}  // namespace zentrak::provider
