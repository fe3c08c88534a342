#pragma once
// FormatMessageW over the layer's own message table. Texts end in "\r\n" as Windows writes them.
#include <cstdarg>
#include <string>

#include "platform/wintypes.h"

constexpr DWORD FORMAT_MESSAGE_ALLOCATE_BUFFER = 0x00000100;
constexpr DWORD FORMAT_MESSAGE_IGNORE_INSERTS = 0x00000200;
constexpr DWORD FORMAT_MESSAGE_FROM_STRING = 0x00000400;
constexpr DWORD FORMAT_MESSAGE_FROM_HMODULE = 0x00000800;
constexpr DWORD FORMAT_MESSAGE_FROM_SYSTEM = 0x00001000;
constexpr DWORD FORMAT_MESSAGE_MAX_WIDTH_MASK = 0x000000FF;

// Writes the text of messageId. With FORMAT_MESSAGE_ALLOCATE_BUFFER, buffer is really a WCHAR** that
// receives a LocalAlloc'ed text (free it with LocalFree). Returns the number of characters written
// without the terminating zero, or 0 with the last error ERROR_MR_MID_NOT_FOUND (317).
DWORD FormatMessageW(DWORD flags, LPCVOID source, DWORD messageId, DWORD languageId, LPWSTR buffer,
                     DWORD size, va_list* arguments);

HANDLE LocalFree(HANDLE memory);

constexpr DWORD ERROR_MR_MID_NOT_FOUND = 317;

namespace platform {

// The system's text for an error code as FormatMessageW gives it (ending in "\r\n"); empty when there
// is none.
std::u16string systemMessage(DWORD code);

}  // namespace platform
