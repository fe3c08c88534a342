#pragma once
// Connections, TLS sessions and DNS answers shared by all transfers of the process, so that requests
// to one host reuse a connection (or at least resume a TLS session) instead of starting over. A pool
// serves one generation of the trust store: when the trust changes, new transfers get a new pool, and
// nothing verified under the old trust is used again. A pool serves one process: a child made by
// fork() starts a pool of its own and never touches its parent's connections.
#include <curl/curl.h>

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>

namespace platform::wininet {

class ConnectionPool {
public:
    // This process's pool for the current trust store. A transfer keeps it while its handle uses it.
    static std::shared_ptr<ConnectionPool> current();

    explicit ConnectionPool(uint64_t trustGeneration);
    ~ConnectionPool();
    ConnectionPool(const ConnectionPool&) = delete;
    ConnectionPool& operator=(const ConnectionPool&) = delete;

    // Has the easy handle take its connections from the pool and open them through it.
    void serve(CURL* easy) const;

private:
    static void lock(CURL* easy, curl_lock_data data, curl_lock_access access, void* pool);
    static void unlock(CURL* easy, curl_lock_data data, void* pool);

    uint64_t trustGeneration_;
    CURLSH* share_ = nullptr;
    std::array<std::mutex, CURL_LOCK_DATA_LAST> locks_;
};

}  // namespace platform::wininet
