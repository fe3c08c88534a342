/*
 * Tests SessionTokenCache, which keeps session tokens by exact key name and lets each one serve
 * until the end of the second 1800 seconds after insertion. It returns the oldest valid token of a
 * key first and drops all of a key's tokens on forget. The fixture's FakeClockScope makes time
 * move only when a test advances it, and find adapts the callback interface to an optional result.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "zentrak/provider/SessionTokenCache.h"
#include "zentrak/testing/FakeClock.h"

namespace zentrak::provider {
namespace {

using std::chrono::seconds;

class SessionTokenCacheTest : public ::testing::Test {
protected:
    std::optional<std::u16string> find(const std::u16string& keyName) {
        std::optional<std::u16string> token;
        int calls = 0;
        const bool found = cache.find(keyName, [&](const std::u16string& value) {
            token = value;
            ++calls;
        });
        // The callback must run at most once, and exactly when find reports a hit.
        EXPECT_EQ(found, token.has_value());
        EXPECT_LE(calls, 1);
        return token;
    }

    zentrak::testing::FakeClockScope clock;
    SessionTokenCache cache;
};

TEST_F(SessionTokenCacheTest, ATokenServesItsKeyUntilTheEndOfTheSecond1800SecondsLater) {
    cache.insert(u"chave;CA", u"token");
    clock.clock().advance(seconds(1800));
    EXPECT_EQ(find(u"chave;CA"), u"token");
    clock.clock().advance(seconds(1));
    // At 1801 seconds after insertion, the token is past its last second.
    EXPECT_EQ(find(u"chave;CA"), std::nullopt);
}

TEST_F(SessionTokenCacheTest, KeysAreTheirNamesExactly) {
    cache.insert(u"chave;CA", u"token");
    EXPECT_EQ(find(u"CHAVE;CA"), std::nullopt);
    EXPECT_EQ(find(u"chave;C"), std::nullopt);
    EXPECT_EQ(find(u"chave;CA"), u"token");
}

TEST_F(SessionTokenCacheTest, TwoKeysInOneSecondKeepBothTokensOneKeyKeepsTheLatest) {
    cache.insert(u"A", u"token A");
    cache.insert(u"B", u"token B");
    // Within one second a key keeps only its latest token, unlike the inserts spread over time in
    // the next test.
    cache.insert(u"B", u"token B2");
    EXPECT_EQ(find(u"A"), u"token A");
    EXPECT_EQ(find(u"B"), u"token B2");
}

TEST_F(SessionTokenCacheTest, TheOldestValidTokenOfAKeyComesFirst) {
    cache.insert(u"A", u"older");
    clock.clock().advance(seconds(10));
    cache.insert(u"A", u"newer");
    EXPECT_EQ(find(u"A"), u"older");
    // At 10 + 1791 = 1801 seconds after the first insert, that token has expired, while the second
    // is only 1791 seconds old.
    clock.clock().advance(seconds(1791));  // the older one has expired
    EXPECT_EQ(find(u"A"), u"newer");
}

TEST_F(SessionTokenCacheTest, ForgettingAKeyDropsAllItsTokensAndNoOther) {
    cache.insert(u"A", u"first");
    clock.clock().advance(seconds(5));
    cache.insert(u"A", u"second");
    cache.insert(u"B", u"other");
    cache.forget(u"A");
    EXPECT_EQ(find(u"A"), std::nullopt);
    EXPECT_EQ(find(u"B"), u"other");
}

// Eight threads each insert, look up and sometimes forget their own key. The fake clock stands
// still, and the last of the 200 rounds inserts after the final forget at round 150, so every key
// ends with a token.
TEST_F(SessionTokenCacheTest, ThreadsShareTheCache) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([this, t] {
            const std::u16string key = u"key " + std::u16string(1, static_cast<char16_t>(u'a' + t));
            for (int i = 0; i < 200; ++i) {
                cache.insert(key, u"token");
                cache.find(key, [](const std::u16string&) {});
                if (i % 50 == 0) cache.forget(key);
            }
        });
    }
    for (auto& thread : threads) thread.join();
    for (int t = 0; t < 8; ++t)
        EXPECT_EQ(find(u"key " + std::u16string(1, static_cast<char16_t>(u'a' + t))), u"token");
}

}  // namespace
}  // namespace zentrak::provider
