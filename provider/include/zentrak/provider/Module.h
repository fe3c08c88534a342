#pragma once
// The library's own module handle and its entry point (the DllMain of the provider library).
#include "platform/wintypes.h"

namespace zentrak::provider {

// The handle kept from the process-attach notification; null before it.
HMODULE moduleHandle();
void setModuleHandle(HMODULE module);

// Logs the notification; on process attach stops thread notifications and keeps the module handle.
// Always TRUE.
BOOL dllMain(HINSTANCE module, DWORD reason, LPVOID reserved);

}  // namespace zentrak::provider
