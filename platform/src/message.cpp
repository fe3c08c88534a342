/*
 * Implements FormatMessageW over the built-in message table, with LocalFree as its matching
 * release. systemMessage uses the allocating form to fetch a code's text as a u16string.
 */
#include "platform/message.h"

#include <cstdlib>
#include <cstring>

#include "platform/lasterror.h"
#include "platform/message_table.h"
#include "platform/text.h"
#include "platform/winerror.h"

// Source, language and insert arguments are ignored, and only the message id and the allocation
// flag change the result.
DWORD FormatMessageW(DWORD flags, LPCVOID /*source*/, DWORD messageId, DWORD /*languageId*/, LPWSTR buffer,
                     DWORD size, va_list* /*arguments*/) {
    const auto text = platform::messageText(messageId);
    if (!text) {
        SetLastError(ERROR_MR_MID_NOT_FOUND);
        return 0;
    }
    // Every message gets a CRLF ending, and the returned length counts it but not the terminating
    // zero.
    const std::u16string wide = platform::utf8ToUtf16(*text) + u"\r\n";
    const DWORD length = static_cast<DWORD>(wide.size());
    if (flags & FORMAT_MESSAGE_ALLOCATE_BUFFER) {
        auto* out = static_cast<WCHAR*>(std::malloc((wide.size() + 1) * sizeof(WCHAR)));
        if (!out) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return 0;
        }
        std::memcpy(out, wide.c_str(), (wide.size() + 1) * sizeof(WCHAR));
        *reinterpret_cast<WCHAR**>(buffer) = out;
        return length;
    }
    // The buffer must hold the zero too, so size must be greater than the length.
    if (!buffer || size <= length) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(buffer, wide.c_str(), (wide.size() + 1) * sizeof(WCHAR));
    return length;
}

HANDLE LocalFree(HANDLE memory) {
    std::free(memory);
    return nullptr;
}

namespace platform {

std::u16string systemMessage(DWORD code) {
    WCHAR* text = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_FROM_SYSTEM, nullptr,
        code, 0x400, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
    // An unknown code leaves text null and gives an empty message. LocalFree is still called on
    // the null pointer.
    std::u16string message = text && length ? std::u16string(text, length) : std::u16string();
    LocalFree(text);
    return message;
}

}  // namespace platform
