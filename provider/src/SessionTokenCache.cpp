/*
 * Keeps session tokens per key name for a fixed lifetime, in one process-wide cache guarded by a
 * fork-safe mutex. Entries are keyed by expiry second and then key name, so the map holds the
 * soonest expiry first. Lookups purge expired entries from the front before they search, and every
 * removal wipes the token.
 */
#include "zentrak/provider/SessionTokenCache.h"

#include <chrono>
#include <optional>

#include "platform/clock.h"
#include "platform/wipe.h"
#include "zentrak/model/KeyReference.h"
#include "zentrak/model/SignatureStrategy.h"

namespace zentrak::provider {

namespace {

int64_t nowInSeconds() {
    const auto now = platform::clock()->systemNow().time_since_epoch();
    return std::chrono::floor<std::chrono::seconds>(now).count();
}

}  // namespace

SessionTokenCache& SessionTokenCache::instance() {
    static SessionTokenCache cache;
    return cache;
}

SessionTokenCache::~SessionTokenCache() {
    clear();
}

void SessionTokenCache::erase(Entries& entries, Entries::iterator entry) {
    platform::wipe(entry->second);
    entries.erase(entry);
}

void SessionTokenCache::insert(const std::u16string& keyName, const std::u16string& token) {
    // The expiry is taken before locking. Two inserts for one key within the same second share a
    // slot, and the older token is wiped before it is replaced.
    const int64_t expiry = nowInSeconds() + kLifetimeSeconds;
    std::lock_guard<platform::ForkSafeMutex> lock(mutex_);
    std::u16string& kept = entries_[{expiry, keyName}];
    platform::wipe(kept);
    kept = token;
}

bool SessionTokenCache::find(const std::u16string& keyName,
                             const std::function<void(const std::u16string&)>& found) {
    const int64_t now = nowInSeconds();
    std::optional<std::u16string> token;
    {
        std::lock_guard<platform::ForkSafeMutex> lock(mutex_);
        while (!entries_.empty() && entries_.begin()->first.first < now) erase(entries_, entries_.begin());
        for (const auto& [key, value] : entries_) {
            if (key.second == keyName) {
                token = value;
                break;
            }
        }
    }
    if (!token) return false;
    // The callback gets a copy taken under the lock and runs without holding the lock; the copy is
    // wiped afterwards.
    found(*token);
    platform::wipe(*token);
    return true;
}

void SessionTokenCache::forget(const std::u16string& keyName) {
    std::lock_guard<platform::ForkSafeMutex> lock(mutex_);
    for (auto entry = entries_.begin(); entry != entries_.end();) {
        // The next iterator is taken first because erase invalidates the current one.
        const auto next = std::next(entry);
        if (entry->first.second == keyName) erase(entries_, entry);
        entry = next;
    }
}

void SessionTokenCache::clear() {
    std::lock_guard<platform::ForkSafeMutex> lock(mutex_);
    while (!entries_.empty()) erase(entries_, entries_.begin());
}

void cacheSessionToken(const model::KeyReference& keyReference, const model::SessionResult& result) {
    SessionTokenCache::instance().insert(keyReference.KeyName, result.token);
}

void findCachedSessionToken(const model::KeyReference& keyReference,
                            const std::function<void(const std::u16string&)>& found) {
    SessionTokenCache::instance().find(keyReference.KeyName, found);
}

}  // namespace zentrak::provider
