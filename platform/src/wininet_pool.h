#pragma once
// Connections, TLS sessions and DNS answers shared by all transfers of the process, so that requests
// to one host reuse a connection (or at least resume a TLS session) instead of starting over. A pool
// serves one generation of the trust store: when the trust changes, new transfers get a new pool, and
// nothing verified under the old trust is used again.
#include <curl/curl.h>

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>

namespace platform::wininet {

class ConnectionPool {
public:
    // The pool for the current trust store. A transfer keeps it while its handle uses the share.
    static std::shared_ptr<ConnectionPool> current();

    explicit ConnectionPool(uint64_t trustGeneration);
    ~ConnectionPool();
    ConnectionPool(const ConnectionPool&) = delete;
    ConnectionPool& operator=(const ConnectionPool&) = delete;

    CURLSH* share() const { return share_; }

private:
    static void lock(CURL* easy, curl_lock_data data, curl_lock_access access, void* pool);
    static void unlock(CURL* easy, curl_lock_data data, void* pool);

    uint64_t trustGeneration_;
    CURLSH* share_ = nullptr;
    std::array<std::mutex, CURL_LOCK_DATA_LAST> locks_;
};

}  // namespace platform::wininet
