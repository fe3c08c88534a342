#pragma once
// The thread's last-error code, as GetLastError / SetLastError keep it on Windows.
#include "platform/wintypes.h"

DWORD GetLastError();
void SetLastError(DWORD code);
