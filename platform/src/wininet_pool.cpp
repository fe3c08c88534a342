#include "wininet_pool.h"

#include <new>

#include "wininet_trust.h"

namespace platform::wininet {

std::shared_ptr<ConnectionPool> ConnectionPool::current() {
    const uint64_t generation = currentTrustGeneration();
    static std::mutex mutex;
    // Never destroyed: transfers may still end while the process exits.
    static auto* pool = new std::shared_ptr<ConnectionPool>();
    std::lock_guard<std::mutex> lock(mutex);
    if (!*pool || (*pool)->trustGeneration_ != generation)
        *pool = std::make_shared<ConnectionPool>(generation);
    return *pool;
}

ConnectionPool::ConnectionPool(uint64_t trustGeneration) : trustGeneration_(trustGeneration) {
    share_ = curl_share_init();
    if (!share_) throw std::bad_alloc();
    curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &ConnectionPool::lock);
    curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &ConnectionPool::unlock);
    curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
}

ConnectionPool::~ConnectionPool() {
    // The last transfer that used the pool has let go of the share by now.
    curl_share_cleanup(share_);
}

void ConnectionPool::lock(CURL* /*easy*/, curl_lock_data data, curl_lock_access /*access*/, void* pool) {
    static_cast<ConnectionPool*>(pool)->locks_[static_cast<size_t>(data)].lock();
}

void ConnectionPool::unlock(CURL* /*easy*/, curl_lock_data data, void* pool) {
    static_cast<ConnectionPool*>(pool)->locks_[static_cast<size_t>(data)].unlock();
}

}  // namespace platform::wininet
