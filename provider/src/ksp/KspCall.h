#pragma once
// How an entry of the key storage function table runs its function: under a handler that lets no
// exception out (logged; NTE_FAIL), returning its status.
#include <exception>

#include "ExceptionLog.h"
#include "ksp/KspFunctions.h"
#include "platform/forksafe.h"
#include "platform/winerror.h"

namespace zentrak::provider::ksp {

template <typename Function>
SECURITY_STATUS kspGuard(const char* name, Function&& function) noexcept {
    try {
        const platform::NoForkScope noFork;  // but where the function waits for the network or the user
        return function();
    } catch (const std::exception& failure) {
        logException(name, failure);
    } catch (...) {
    }
    return kspStatus(NTE_FAIL);
}

// The entry line with the function's name, then the function.
template <typename Function>
SECURITY_STATUS kspCall(const char* name, Function&& function) noexcept {
    writeLog(name);
    return kspGuard(name, std::forward<Function>(function));
}

}  // namespace zentrak::provider::ksp
