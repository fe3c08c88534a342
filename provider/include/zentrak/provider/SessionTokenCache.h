#pragma once
// The process-wide cache of Lumora session tokens: a token serves the key it was opened for during
// 30 minutes (until the end of the second 1800 seconds after it was cached). Never written anywhere.
// Every operation is guarded by one lock; hosts call the provider from many threads.
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "platform/forksafe.h"

namespace zentrak::model {
class KeyReference;
struct SessionResult;
}  // namespace zentrak::model

namespace zentrak::provider {

class SessionTokenCache {
public:
    static constexpr int64_t kLifetimeSeconds = 1800;

    // The one cache of the process.
    static SessionTokenCache& instance();

    SessionTokenCache() = default;
    ~SessionTokenCache();
    SessionTokenCache(const SessionTokenCache&) = delete;
    SessionTokenCache& operator=(const SessionTokenCache&) = delete;

    // Caches token for keyName until now + 1800 s; a token cached for the same key in the same second
    // replaces the earlier one, tokens of other keys stay.
    void insert(const std::u16string& keyName, const std::u16string& token);
    // Drops the expired entries, then hands the oldest valid token of keyName (compared exactly) to
    // found, at most once and outside the lock. False when there is none.
    bool find(const std::u16string& keyName, const std::function<void(const std::u16string&)>& found);
    // Drops every entry of keyName (a token the service no longer accepts).
    void forget(const std::u16string& keyName);
    // Drops everything.
    void clear();

private:
    // (expiry in whole seconds of the system clock, key name) -> token.
    using Entries = std::map<std::pair<int64_t, std::u16string>, std::u16string>;
    static void erase(Entries& entries, Entries::iterator entry);

    platform::ForkSafeMutex mutex_;
    Entries entries_;
};

// The cache's operations on a key reference: its KeyName and the session's token.
void cacheSessionToken(const model::KeyReference& keyReference, const model::SessionResult& result);
void findCachedSessionToken(const model::KeyReference& keyReference,
                            const std::function<void(const std::u16string&)>& found);

}  // namespace zentrak::provider
