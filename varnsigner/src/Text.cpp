/*
 * Converts text between UTF-16 and UTF-8 using the platform helpers, and rethrows any range_error
 * they raise as a range_error with the fixed message "bad conversion".
 */
#include "varn/signer/Text.h"

#include <stdexcept>

#include "platform/text.h"

namespace varn::signer {

std::string toNarrow(std::u16string_view wide) {
    try {
        return platform::utf16ToUtf8(wide);
    } catch (const std::range_error&) {
        throw std::range_error("bad conversion");
    }
}

std::u16string toWide(std::string_view narrow) {
    try {
        return platform::utf8ToUtf16(narrow);
    } catch (const std::range_error&) {
        throw std::range_error("bad conversion");
    }
}

}  // namespace varn::signer
