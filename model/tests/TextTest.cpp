/*
 * Checks the UTF-8/UTF-16 conversions toWide and toNarrow. Accented text round-trips, while
 * malformed input or characters needing surrogate pairs raise std::range_error instead of being
 * replaced.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "zentrak/model/Text.h"

namespace zentrak::model {
namespace {

TEST(TextTest, ConvertsAccentedTextBothWays) {
    EXPECT_EQ(toWide("José Conceição"), u"José Conceição");
    EXPECT_EQ(toNarrow(u"José Conceição"), "José Conceição");
    EXPECT_EQ(toWide(""), u"");
}

TEST(TextTest, CharacterOutsideTheBasicPlaneFails) {
    try {
        // A four-byte UTF-8 sequence lies outside the basic plane and is refused, even though
        // UTF-16 could encode it.
        toWide("ok \xF0\x9F\x98\x80");
        FAIL() << "no exception";
    } catch (const std::range_error& error) {
        EXPECT_STREQ(error.what(), "bad conversion");
    }
}

TEST(TextTest, MalformedTextFails) {
    EXPECT_THROW(toWide("\xC3"), std::range_error);          // truncated
    EXPECT_THROW(toWide("\xC0\xAF"), std::range_error);      // overlong
    EXPECT_THROW(toWide("\xED\xA0\x80"), std::range_error);  // an encoded surrogate
    EXPECT_THROW(toNarrow(std::u16string(1, char16_t(0xD800))), std::range_error);
}

}  // namespace
}  // namespace zentrak::model
