#include "wininet_pool.h"

#include <new>

#include "platform/forksafe.h"
#include "wininet_sockets.h"
#include "wininet_trust.h"

namespace platform::wininet {

namespace {

// The pool in use in one process. A child's first request drops its copies of the parent's
// connections; the parent's pool and everything in it stay as they were.
struct ProcessPool {
    ProcessPool() { closeInheritedSockets(); }
    std::mutex mutex;
    std::shared_ptr<ConnectionPool> pool;
};

// Never destroyed: transfers may still end while the process exits.
ProcessPool& processPool() {
    static auto* pools = new PerProcess<ProcessPool>;
    return pools->get();
}

}  // namespace

std::shared_ptr<ConnectionPool> ConnectionPool::current() {
    ProcessPool& process = processPool();
    const uint64_t generation = currentTrustGeneration();
    std::lock_guard<std::mutex> lock(process.mutex);
    if (!process.pool || process.pool->trustGeneration_ != generation)
        process.pool = std::make_shared<ConnectionPool>(generation);
    return process.pool;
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

void ConnectionPool::serve(CURL* easy) const {
    curl_easy_setopt(easy, CURLOPT_SHARE, share_);
    curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, &openConnectionSocket);
    curl_easy_setopt(easy, CURLOPT_CLOSESOCKETFUNCTION, &closeConnectionSocket);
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
