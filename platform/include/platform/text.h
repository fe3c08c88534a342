#pragma once
// UTF-8 <-> UTF-16 conversion. Wide text everywhere in the system is UTF-16 (std::u16string), as on
// Windows. Both directions throw std::range_error on a malformed sequence.
#include <string>
#include <string_view>

#include "platform/wintypes.h"

namespace platform {

std::u16string utf8ToUtf16(std::string_view text);
std::string utf16ToUtf8(std::u16string_view text);

// Length of a zero-terminated wide text; 0 for a null pointer.
size_t wideLength(const WCHAR* text);

// Copies a zero-terminated wide text; an empty text for a null pointer.
std::u16string wideText(const WCHAR* text);

}  // namespace platform
