#pragma once
// One HTTP exchange of a WinINet request handle, driven by the process's engine (wininet_engine.h)
// so that the send returns when the final answer's headers are in and the body streams on demand, with
// WinINet's idle time-outs. Connections come from the process's pool (wininet_pool.h), so requests to one
// host, and a request sent again (a proxy login), reuse a connection where the peer allows it.
#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/wintypes.h"

namespace platform::wininet {

enum class ProxyKind {
    Environment,  // http_proxy, https_proxy, all_proxy, no_proxy
    None,
    Named,
};

struct TransferRequest {
    std::string url;  // http(s)://host:port/target
    bool secure = false;
    std::string verb;
    bool http10 = false;
    std::string userAgent;
    std::vector<std::string> headerLines;  // "Name: value"
    std::string body;
    bool followRedirects = true;
    ProxyKind proxyKind = ProxyKind::Environment;
    std::string proxy;
    std::string bypass;
    std::string proxyUser;  // empty: no proxy login
    std::string proxyPassword;
    DWORD connectTimeoutMs = 60000;
    DWORD sendTimeoutMs = 60000;
    DWORD receiveTimeoutMs = 60000;
};

class Transfer {
public:
    Transfer();
    ~Transfer();
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    // Sends the request (ending the previous exchange); 0 once the final answer's headers are in,
    // else the WinINet error code.
    DWORD send(TransferRequest request);

    bool answered() const { return answered_; }
    unsigned status() const { return status_; }
    const std::string& statusText() const { return statusText_; }
    const std::vector<std::pair<std::string, std::string>>& headers() const { return headers_; }
    // Status line and header lines, each ended by "\r\n", then "\r\n".
    std::string rawHeaders() const;

    // Reads up to size bytes of the body; 0 (with *count 0 at the end) or a WinINet error code.
    DWORD read(char* buffer, size_t size, size_t* count);

private:
    struct State;
    std::unique_ptr<State> state_;
    bool answered_ = false;
    unsigned status_ = 0;
    std::string statusText_;
    std::string statusLine_;
    std::vector<std::pair<std::string, std::string>> headers_;

    friend struct TransferCallbacks;
};

}  // namespace platform::wininet
