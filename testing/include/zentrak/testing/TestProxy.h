#pragma once
// An HTTP proxy on loopback for tests: it tunnels CONNECT and forwards absolute-form requests, only to
// loopback targets, records what it was asked, and can demand a login (407) or refuse every login.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zentrak::testing {

struct ProxyRequest {
    std::string method;              // "CONNECT", "GET", "POST" ...
    std::string target;              // "127.0.0.1:443" or "http://127.0.0.1:8080/path"
    std::string proxyAuthorization;  // the header as sent, empty when absent
};

class TestProxy {
public:
    enum class Login {
        None,        // everything passes
        Basic,       // Basic with the configured user and password, else 407
        BrokenNtlm,  // asks for NTLM and answers the handshake with a malformed challenge
    };

    TestProxy();
    ~TestProxy();
    TestProxy(const TestProxy&) = delete;
    TestProxy& operator=(const TestProxy&) = delete;

    uint16_t port() const;
    // "127.0.0.1:<port>"
    std::string address() const;

    void requireBasicLogin(const std::string& user, const std::string& password);
    void setLogin(Login login);

    std::vector<ProxyRequest> requests() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace zentrak::testing
