#include "keycache.h"

#include <openssl/crypto.h>

#include <mutex>
#include <unordered_map>

#include "filestamp.h"
#include "platform/files.h"
#include "platform/forksafe.h"

namespace platform::keys {

namespace {

struct Entry {
    FileStamp stamp;
    EvpKey key;
};

struct Cache {
    std::mutex mutex;
    std::unordered_map<std::string, Entry> entries;  // by path
};

// Never destroyed: keys may still be looked up while the process exits. A child made by fork() reads
// the keys again.
Cache& cache() {
    static auto* instance = new PerProcess<Cache>;
    return instance->get();
}

void forget(const std::string& path) {
    std::lock_guard<std::mutex> lock(cache().mutex);
    cache().entries.erase(path);
}

}  // namespace

KeptKey keptKey(const std::string& path) {
    // Stamped before reading: a change while reading makes the next look-up read again.
    const auto stamp = fileStamp(path);
    if (!stamp) {
        forget(path);
        return {};
    }
    {
        std::lock_guard<std::mutex> lock(cache().mutex);
        const auto it = cache().entries.find(path);
        if (it != cache().entries.end() && it->second.stamp == *stamp) return {true, it->second.key};
    }
    auto pem = readFile(path);
    if (!pem) {
        forget(path);
        return {};
    }
    EvpKey key = readRsaPem(*pem);
    OPENSSL_cleanse(pem->data(), pem->size());
    std::lock_guard<std::mutex> lock(cache().mutex);
    if (key) {
        cache().entries[path] = Entry{*stamp, key};
    } else {
        cache().entries.erase(path);
    }
    return {true, key};
}

}  // namespace platform::keys
