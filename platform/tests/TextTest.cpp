/*
 * Tests the UTF-8 and UTF-16 conversions: two-byte and four-byte UTF-8 sequences, including one
 * that becomes a surrogate pair, round-trip exactly. Several malformed UTF-8 inputs and a lone
 * UTF-16 low surrogate throw std::range_error.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "platform/text.h"

TEST(Text, RoundTripsAccentsAndAstralCharacters) {
    const std::string narrow = "Jos\xC3\xA9 \xF0\x9F\x94\x91";
    const std::u16string wide = platform::utf8ToUtf16(narrow);
    EXPECT_EQ(wide, u"Jos\u00e9 \U0001F511");
    EXPECT_EQ(platform::utf16ToUtf8(wide), narrow);
}

TEST(Text, MalformedSequencesRaiseRangeError) {
    for (const std::string bad : {"\xC3", "\xC3\x28", "\xC0\x80", "\xED\xA0\x80", "\xFF"}) {
        EXPECT_THROW(platform::utf8ToUtf16(bad), std::range_error) << bad.size();
    }
    EXPECT_THROW(platform::utf16ToUtf8(std::u16string(1, char16_t(0xDC00))), std::range_error);
}
