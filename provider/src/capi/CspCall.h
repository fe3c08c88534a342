#pragma once
// How a CP export runs its function: the entry line in the provider log, the function under a handler
// that lets no exception out, and the result as CryptoAPI wants it: TRUE, or FALSE with the thread's
// last error.
#include <exception>

#include "ExceptionLog.h"
#include "platform/forksafe.h"
#include "platform/lasterror.h"
#include "platform/winerror.h"
#include "zentrak/provider/Log.h"

namespace zentrak::provider::capi {

// Whether a successful call writes its name a second time.
enum class LogSuccess { No, Yes };

template <typename Function>
BOOL cspCall(const char* name, LogSuccess logSuccess, Function&& function) noexcept {
    writeLog(name);
    DWORD code = NTE_FAIL;
    try {
        const platform::NoForkScope noFork;  // but where the function waits for the network or the user
        code = function();
    } catch (const std::exception& failure) {
        logException(name, failure);
    } catch (...) {
    }
    if (code != ERROR_SUCCESS) {
        SetLastError(code);
        return FALSE;
    }
    if (logSuccess == LogSuccess::Yes) writeLog(name);
    return TRUE;
}

}  // namespace zentrak::provider::capi
