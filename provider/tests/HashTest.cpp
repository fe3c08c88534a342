/*
 * These tests take the Hash wrapper through its whole life: construction with an algorithm name
 * and an owner, updates in any number of pieces, and finish into a caller's buffer. setValue can
 * also supply a finished digest directly. Once finished, a Hash keeps its value: a value given to
 * setValue comes back on every finish, while after an ordinary finish a second call leaves the
 * buffer alone.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zentrak/provider/Hash.h"

using zentrak::provider::Hash;

namespace {

std::vector<BYTE> bytes(const std::string& text) {
    return std::vector<BYTE>(text.begin(), text.end());
}

// Feeds the parts in order and sizes the output from digestLength, so an unknown algorithm would
// give an empty vector.
std::vector<BYTE> digestOf(const std::u16string& algorithm, const std::vector<std::string>& parts) {
    Hash hash(algorithm, 0);
    for (const auto& part : parts) hash.update(bytes(part).data(), static_cast<DWORD>(part.size()));
    std::vector<BYTE> out(hash.digestLength());
    hash.finish(out.data());
    return out;
}

}  // namespace

TEST(Hash, DigestLengthsFollowTheAlgorithm) {
    const std::pair<std::u16string, DWORD> cases[] = {
        {u"SHA1", 20}, {u"SHA256", 32}, {u"SHA384", 48}, {u"SHA512", 64}};
    for (const auto& [name, length] : cases) {
        Hash hash(name, 7);
        EXPECT_EQ(hash.digestLength(), length);
        EXPECT_EQ(hash.algorithmName(), name);
        // The owner comes back exactly as it was given.
        EXPECT_EQ(hash.owner(), 7u);
        EXPECT_FALSE(hash.finished());
    }
}

TEST(Hash, DataInPartsGivesTheSameDigestAsInOnePiece) {
    for (const std::u16string name : {u"SHA1", u"SHA256", u"SHA384", u"SHA512"}) {
        EXPECT_EQ(digestOf(name, {"ab", "c"}), digestOf(name, {"abc"}));
    }
    const auto sha256 = digestOf(u"SHA256", {"ab", "c"});
    // Checks the first and last bytes of the SHA-256 digest of abc, so two calls that agree on a
    // wrong digest still fail.
    EXPECT_EQ(sha256.front(), 0xba);
    EXPECT_EQ(sha256.back(), 0xad);
}

TEST(Hash, SetValueIsWhatFinishReturns) {
    Hash hash(u"SHA256", 0);
    std::vector<BYTE> value(32);
    for (size_t i = 0; i < value.size(); ++i) value[i] = static_cast<BYTE>(i * 7);
    hash.setValue(value.data());
    EXPECT_TRUE(hash.finished());
    std::vector<BYTE> out(32);
    hash.finish(out.data());
    EXPECT_EQ(out, value);
    std::vector<BYTE> again(32);
    hash.finish(again.data());
    EXPECT_EQ(again, value);
}

TEST(Hash, ASecondFinishLeavesTheOutputUntouched) {
    Hash hash(u"SHA1", 0);
    hash.update(bytes("abc").data(), 3);
    std::vector<BYTE> first(20);
    hash.finish(first.data());
    EXPECT_TRUE(hash.finished());
    std::vector<BYTE> second(20, 0xEE);
    hash.finish(second.data());
    // The 0xEE filler is still there, so the second finish wrote nothing.
    EXPECT_EQ(second, std::vector<BYTE>(20, 0xEE));
}

TEST(Hash, PrintsNothingEvenWhenEveryStepFails) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    {
        // MD5 is not one of the accepted names: digestLength is 0 and finish writes nothing, and
        // neither step prints anything.
        Hash unknown(u"MD5", 0);
        EXPECT_EQ(unknown.digestLength(), 0u);
        unknown.update(bytes("abc").data(), 3);
        BYTE untouched = 0x5A;
        unknown.finish(&untouched);
        EXPECT_EQ(untouched, 0x5A);
        Hash known(u"SHA256", 0);
        known.update(bytes("abc").data(), 3);
        std::vector<BYTE> out(32);
        known.finish(out.data());
        known.finish(out.data());
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}
