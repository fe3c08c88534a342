#pragma once
// Modules (the executable and the shared libraries loaded into it). A module handle is the address at
// which the module's image starts, as on Windows; a null handle stands for the executable.
// PLATFORM_DLL_ENTRY_POINT gives a shared library the DllMain notifications: DLL_PROCESS_ATTACH when
// it is loaded and DLL_PROCESS_DETACH when it is unloaded (or the process ends). Thread notifications
// do not exist on this platform.
#include "platform/wintypes.h"

constexpr DWORD DLL_PROCESS_DETACH = 0;
constexpr DWORD DLL_PROCESS_ATTACH = 1;
constexpr DWORD DLL_THREAD_ATTACH = 2;
constexpr DWORD DLL_THREAD_DETACH = 3;

// Writes the module's full path (UTF-16, zero-terminated) and returns its length without the zero. A
// path that does not fit is cut to size - 1 characters and zero-terminated; the result is then size,
// with ERROR_INSUFFICIENT_BUFFER. 0 with ERROR_MOD_NOT_FOUND for an unknown handle.
DWORD GetModuleFileNameW(HMODULE module, LPWSTR fileName, DWORD size);

// No thread notifications are ever sent here, so the request always holds: TRUE (FALSE with
// ERROR_INVALID_HANDLE for a null handle).
BOOL DisableThreadLibraryCalls(HMODULE module);

namespace platform {

// The handle of the module whose image holds the address; null when none does.
HMODULE moduleContaining(const void* address);

}  // namespace platform

// Use once, at namespace scope, in a source file of a shared library:
//   PLATFORM_DLL_ENTRY_POINT(myDllMain)   with   BOOL myDllMain(HINSTANCE, DWORD reason, LPVOID);
#define PLATFORM_DLL_ENTRY_POINT(entryPoint)                                                        \
    namespace {                                                                                     \
    __attribute__((constructor)) void platformDllAttach() {                                         \
        entryPoint(::platform::moduleContaining(reinterpret_cast<const void*>(&platformDllAttach)), \
                   DLL_PROCESS_ATTACH, nullptr);                                                    \
    }                                                                                               \
    __attribute__((destructor)) void platformDllDetach() {                                          \
        entryPoint(::platform::moduleContaining(reinterpret_cast<const void*>(&platformDllDetach)), \
                   DLL_PROCESS_DETACH, nullptr);                                                    \
    }                                                                                               \
    }
