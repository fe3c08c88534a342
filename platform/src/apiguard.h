#pragma once
// No exception leaves a Windows stand-in: the body's exceptions become a failure with a last error.
#include <new>
#include <stdexcept>
#include <system_error>

#include "platform/files.h"
#include "platform/lasterror.h"
#include "platform/winerror.h"

namespace platform {

// The Windows error code for the exception being handled (call inside a catch block).
inline DWORD currentExceptionCode() {
    try {
        throw;
    } catch (const std::bad_alloc&) {
        return ERROR_NOT_ENOUGH_MEMORY;
    } catch (const std::system_error& error) {
        const DWORD code = error.code().category() == std::generic_category()
                               ? errnoToWin32(error.code().value())
                               : ERROR_INVALID_FUNCTION;
        return code == 0 ? ERROR_INVALID_FUNCTION : code;
    } catch (const std::range_error&) {
        return ERROR_INVALID_PARAMETER;  // text that is not valid UTF-8 or UTF-16
    } catch (...) {
        return ERROR_INVALID_FUNCTION;
    }
}

// Runs body; an exception sets the last error and gives failure.
template <typename Result, typename Body>
Result guarded(Result failure, Body&& body) {
    try {
        return body();
    } catch (...) {
        SetLastError(currentExceptionCode());
        return failure;
    }
}

// Sets the last error and returns the failure value, for one-line failure returns.
template <typename Result>
Result fail(DWORD code, Result failure) {
    SetLastError(code);
    return failure;
}

}  // namespace platform
