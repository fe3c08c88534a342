#include "zentrak/model/Text.h"

#include <stdexcept>

#include "platform/text.h"

namespace zentrak::model {

namespace {

bool isSurrogate(char16_t c) {
    return c >= 0xD800 && c <= 0xDFFF;
}

}  // namespace

std::u16string toWide(std::string_view narrow) {
    std::u16string wide;
    try {
        wide = platform::utf8ToUtf16(narrow);
    } catch (const std::range_error&) {
        throw std::range_error("bad conversion");
    }
    // Encoded surrogates are refused by the decoder, so a surrogate here stands for a character
    // beyond U+FFFF, which UCS-2 cannot hold.
    for (char16_t c : wide)
        if (isSurrogate(c)) throw std::range_error("bad conversion");
    return wide;
}

std::string toNarrow(std::u16string_view wide) {
    try {
        return platform::utf16ToUtf8(wide);
    } catch (const std::range_error&) {
        throw std::range_error("bad conversion");
    }
}

}  // namespace zentrak::model
