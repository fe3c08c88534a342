#pragma once
// The thread's last-error code, as GetLastError / SetLastError keep it on Windows. It lives in the
// shared runtime library, so a host reads the code that a library it loaded has set.
#include "platform/runtime.h"
#include "platform/wintypes.h"

PLATFORM_RUNTIME_API DWORD GetLastError();
PLATFORM_RUNTIME_API void SetLastError(DWORD code);
