/*
 * Checks the base64 and digest helpers of the signer library. decodeBase64 and encodeBase64 are
 * compared against fixed texts, round-tripped over every byte value and fed characters outside the
 * alphabet. digestByName is checked for output length per hash name, for fixed outputs and for
 * rejecting unknown names.
 */
#include <gtest/gtest.h>

#include <boost/archive/iterators/dataflow_exception.hpp>
#include <string>
#include <vector>

#include "varn/signer/Encoding.h"
#include "varn/signer/Exceptions.h"

using namespace varn::signer;

namespace {

// Copies the characters of text into a byte vector, so expected decoder output can be written as a
// string literal.
std::vector<unsigned char> bytesOf(const std::string& text) {
    return {text.begin(), text.end()};
}

}  // namespace

TEST(Base64, DecodesWithAndWithoutPadding) {
    EXPECT_EQ(decodeBase64("QUJD"), bytesOf("ABC"));
    EXPECT_EQ(decodeBase64("QUI="), bytesOf("AB"));
    EXPECT_EQ(decodeBase64("QQ=="), bytesOf("A"));
    EXPECT_EQ(decodeBase64(""), std::vector<unsigned char>());
}

TEST(Base64, EncodesWithPadding) {
    EXPECT_EQ(encodeBase64(bytesOf("ABC")), "QUJD");
    EXPECT_EQ(encodeBase64(bytesOf("AB")), "QUI=");
    EXPECT_EQ(encodeBase64(bytesOf("A")), "QQ==");
    EXPECT_EQ(encodeBase64({}), "");
}

TEST(Base64, RoundTripsEveryByteValueAndSkipsLineBreaks) {
    std::vector<unsigned char> all;
    // Holds the bytes 255 down to 0, so every byte value is encoded once.
    for (int i = 0; i < 256; ++i) all.push_back(static_cast<unsigned char>(255 - i));
    // Dropping 0, 1 or 2 bytes gives lengths 256, 255 and 254. Their remainders mod 3 are 1, 0 and
    // 2, so every padding length is round-tripped.
    for (std::size_t cut = 0; cut < 3; ++cut) {
        const std::vector<unsigned char> data(all.begin(), all.end() - static_cast<std::ptrdiff_t>(cut));
        const std::string text = encodeBase64(data);
        EXPECT_EQ(decodeBase64(text), data);

        std::string wrapped;
        // Splits the text into 64-character lines ending in CR LF. Decoding must give the same
        // bytes, so line breaks are skipped.
        for (std::size_t i = 0; i < text.size(); i += 64) wrapped += text.substr(i, 64) + "\r\n";
        EXPECT_EQ(decodeBase64(wrapped), data);
    }
    // Spaces and tabs between and around characters are skipped as well.
    EXPECT_EQ(decodeBase64(" QU\tJ\nD "), bytesOf("ABC"));
}

TEST(Base64, CharacterOutsideTheAlphabetRaisesTheDecoderError) {
    // The last case is built with an explicit length of 4, so its embedded NUL stays in the string
    // and must be rejected like any other byte outside the alphabet.
    for (const std::string& text :
         std::vector<std::string>{"QU*D", "QUJD-", "QUJ\xC3\xA9", std::string("QU\0D", 4)}) {
        try {
            decodeBase64(text);
            ADD_FAILURE() << "no error for " << text;
        } catch (const boost::archive::iterators::dataflow_exception& e) {
            // The boost decoder's own error passes through unchanged, message included.
            EXPECT_STREQ(e.what(), "attempt to decode a value not in base64 char set");
        }
    }
}

// Padding with no data decodes to an empty vector rather than shrinking below zero.
TEST(Base64, PaddingAloneNeverShrinksBelowEmpty) {
    EXPECT_TRUE(decodeBase64("====").empty());
    EXPECT_TRUE(decodeBase64("=").empty());
}

TEST(DigestByName, LengthFollowsTheName) {
    const std::string data = "abc";
    const struct {
        const char* name;
        std::size_t length;
    } cases[] = {{"SHA256", 32}, {"sha256", 32}, {"sha1", 20}, {"SHA1", 20},
                 {"SHA384", 48}, {"SHA512", 64}, {"MD5", 16},  {"", 0}};
    // Names match in either case. An empty name gives an empty result rather than an error, so its
    // expected length is 0.
    for (const auto& c : cases) {
        EXPECT_EQ(digestByName(data.data(), data.size(), c.name).size(), c.length) << c.name;
    }
}

TEST(DigestByName, GivesTheKnownDigest) {
    const std::string data = "abc";
    EXPECT_EQ(encodeBase64(digestByName(data.data(), data.size(), "SHA256")),
              "ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0=");
    // A null pointer with zero length is accepted and hashed as empty input.
    EXPECT_EQ(encodeBase64(digestByName(nullptr, 0, "SHA256")),
              "47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU=");
}

TEST(DigestByName, UnknownNameRaisesSignatureException) {
    try {
        // An unknown name raises SignatureException, whose message carries the signing prefix.
        digestByName("x", 1, "SHA999");
        FAIL() << "no error";
    } catch (const SignatureException& e) {
        EXPECT_STREQ(e.what(), "Error at signing: Invalid option for hash");
    }
}
