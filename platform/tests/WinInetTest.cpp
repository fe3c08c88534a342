/*
 * Tests the WinInet emulation against local test servers and a test proxy. Each request follows
 * InternetOpenW, InternetConnectW, HttpOpenRequestW, HttpSendRequestW, then HttpQueryInfoW and
 * InternetReadFile. Exchange opens that chain to one port and path and keeps the three handles in
 * Closer members, which close them when it goes. Single-threaded tests cover TLS trust taken from
 * the "ROOT" store, host-name checks, error codes, timeouts, redirects, proxies with their logins,
 * handle checks and escaping. The threaded tests use StallingServer and runTogether to show that
 * stalled, timed-out and closed transfers do not hold up other requests, and that requests under
 * way add no AF_UNIX sockets.
 */
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/pem.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "StoreTestSupport.h"
#include "platform/lasterror.h"
#include "platform/locations.h"
#include "platform/text.h"
#include "platform/winerror.h"
#include "platform/wininet.h"
#include "zentrak/testing/Eventually.h"
#include "zentrak/testing/TempRoot.h"
#include "zentrak/testing/TestHttpsServer.h"
#include "zentrak/testing/TestProxy.h"

using namespace zentrak::testing;
using ::testing::ElementsAre;

namespace {

// Owns one HINTERNET and closes it on destruction only when it is not null, so a failed open
// leaves nothing to close.
struct Closer {
    HINTERNET handle;
    ~Closer() {
        if (handle) InternetCloseHandle(handle);
    }
};

std::u16string wide(const std::string& text) {
    return platform::utf8ToUtf16(text);
}

// One session, connection and request to 127.0.0.1 (or a named host).
class Exchange {
public:
    // Each handle is opened from the previous one; if one open fails, the next gets a null parent
    // and fails too, and send reports it.
    Exchange(uint16_t port, bool secure, const std::string& path, DWORD access = INTERNET_OPEN_TYPE_DIRECT,
             const std::string& proxy = "", const std::string& host = "127.0.0.1",
             const char16_t* verb = u"GET", std::vector<const char16_t*> accept = {}) {
        // The temporary from wide() lives until the end of the full expression, so the proxy text
        // stays valid during the call.
        session_.handle =
            InternetOpenW(u"Agent/1", access, proxy.empty() ? nullptr : wide(proxy).c_str(), nullptr, 0);
        connection_.handle = InternetConnectW(session_.handle, wide(host).c_str(), port, nullptr, nullptr,
                                              INTERNET_SERVICE_HTTP, 0, 0);
        // HttpOpenRequestW reads the accept types as a null-terminated array, so the terminator is
        // appended to the copy taken here.
        accept.push_back(nullptr);
        request_.handle = HttpOpenRequestW(connection_.handle, verb, wide(path).c_str(), nullptr, nullptr,
                                           accept.data(), secure ? INTERNET_FLAG_SECURE : 0, 0);
    }

    HINTERNET connection() const { return connection_.handle; }
    HINTERNET request() const { return request_.handle; }

    // The header length is given in characters, not bytes. An empty body is passed as a null
    // pointer with length zero.
    bool send(const std::u16string& headers = u"", const std::string& body = "") {
        return HttpSendRequestW(request_.handle, headers.c_str(), static_cast<DWORD>(headers.size()),
                                body.empty() ? nullptr : const_cast<char*>(body.data()),
                                static_cast<DWORD>(body.size()));
    }

    // HTTP_QUERY_FLAG_NUMBER makes the query write a DWORD. 0 is returned on failure, a value no
    // real status has.
    DWORD status() const {
        DWORD status = 0;
        DWORD length = sizeof status;
        if (!HttpQueryInfoW(request_.handle, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status,
                            &length, nullptr))
            return 0;
        return status;
    }

    std::u16string header(DWORD level) const {
        std::u16string value(256, u'\0');
        DWORD length = static_cast<DWORD>(value.size() * sizeof(char16_t));
        if (!HttpQueryInfoW(request_.handle, level, value.data(), &length, nullptr)) return u"<none>";
        value.resize(length / sizeof(char16_t));
        return value;
    }

    // Reads 1000-byte chunks until a read fails or returns zero bytes, which marks the end of the
    // body. A failed read ends the loop without an error.
    std::string body() const {
        std::string all;
        char buffer[1000];
        DWORD count = 0;
        while (InternetReadFile(request_.handle, buffer, sizeof buffer, &count) && count > 0)
            all.append(buffer, count);
        return all;
    }

    // The three timeouts are set on the connection handle. An ASSERT here only returns from this
    // function.
    void setTimeouts(DWORD milliseconds) {
        for (DWORD option :
             {INTERNET_OPTION_CONNECT_TIMEOUT, INTERNET_OPTION_SEND_TIMEOUT, INTERNET_OPTION_RECEIVE_TIMEOUT})
            ASSERT_TRUE(InternetSetOptionW(connection_.handle, option, &milliseconds, sizeof milliseconds));
    }

    // The user and password lengths are passed in characters.
    void setProxyLogin(const std::u16string& user, const std::u16string& password) {
        ASSERT_TRUE(InternetSetOptionW(connection_.handle, INTERNET_OPTION_PROXY_USERNAME,
                                       const_cast<char16_t*>(user.c_str()), static_cast<DWORD>(user.size())));
        ASSERT_TRUE(InternetSetOptionW(connection_.handle, INTERNET_OPTION_PROXY_PASSWORD,
                                       const_cast<char16_t*>(password.c_str()),
                                       static_cast<DWORD>(password.size())));
    }

private:
    // Members are destroyed in reverse order, so the request closes first, then the connection,
    // then the session.
    Closer session_{nullptr};
    Closer connection_{nullptr};
    Closer request_{nullptr};
};

TEST(WinInet, SendsOverTrustedTlsAndReadsTheAnswer) {
    TestHttpsServer server;
    CannedResponse answer = CannedResponse::json(std::string(10000, 'x'));
    answer.headers = {{"Last-Modified", "Tue, 01 Apr 2025 10:00:00 GMT"}, {"Cache-Control", "max-age=60"}};
    server.respond("/svc/a", answer);

    // A POST with two accept types and query text in the path, sent over TLS to a server whose
    // authority is trusted.
    Exchange exchange(server.port(), true, "/svc/a?x=1", INTERNET_OPEN_TYPE_DIRECT, "", "127.0.0.1", u"POST",
                      {u"application/json", u"text/plain"});
    ASSERT_TRUE(exchange.send(u"Content-Type: application/json\r\nX-One: 1", "{\"a\":1}")) << GetLastError();

    EXPECT_EQ(exchange.status(), 200u);
    EXPECT_EQ(exchange.header(HTTP_QUERY_LAST_MODIFIED), u"Tue, 01 Apr 2025 10:00:00 GMT");
    EXPECT_EQ(exchange.header(HTTP_QUERY_CACHE_CONTROL), u"max-age=60");
    EXPECT_EQ(exchange.header(HTTP_QUERY_LOCATION), u"<none>");
    EXPECT_EQ(GetLastError(), ERROR_HTTP_HEADER_NOT_FOUND);
    DWORD length = 0;
    DWORD size = sizeof length;
    ASSERT_TRUE(HttpQueryInfoW(exchange.request(), HTTP_QUERY_CONTENT_LENGTH | HTTP_QUERY_FLAG_NUMBER,
                               &length, &size, nullptr));
    EXPECT_EQ(length, 10000u);
    // The 10000-byte body is larger than body()'s 1000-byte buffer, so it takes ten reads.
    EXPECT_EQ(exchange.body(), std::string(10000, 'x'));

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto& request = requests[0];
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, "/svc/a?x=1");
    EXPECT_EQ(request.body, "{\"a\":1}");
    // The accept types are joined with ", " into one Accept header.
    EXPECT_EQ(request.header("Accept"), "application/json, text/plain");
    EXPECT_EQ(request.header("Content-Type"), "application/json");
    EXPECT_EQ(request.header("X-One"), "1");
    EXPECT_EQ(request.header("User-Agent"), "Agent/1");
    // The small POST body is sent without an Expect header.
    EXPECT_FALSE(request.header("Expect"));
}

TEST(WinInet, TextQueryReportsTheSizeItNeeds) {
    TestHttpsServer server;
    CannedResponse answer = CannedResponse::json("{}");
    answer.headers = {{"Cache-Control", "no-cache"}};
    server.respond("/", answer);
    Exchange exchange(server.port(), true, "/");
    ASSERT_TRUE(exchange.send());

    // "no-cache" is 8 characters. A 2-character buffer fails, and length reports 9 characters in
    // bytes (18), counting the terminator.
    char16_t small[2];
    DWORD length = sizeof small;
    EXPECT_FALSE(HttpQueryInfoW(exchange.request(), HTTP_QUERY_CACHE_CONTROL, small, &length, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(length, 9 * sizeof(char16_t));
    char16_t exact[9];
    EXPECT_TRUE(HttpQueryInfoW(exchange.request(), HTTP_QUERY_CACHE_CONTROL, exact, &length, nullptr));
    // After success length is 8 characters in bytes (16), without the terminator.
    EXPECT_EQ(length, 8 * sizeof(char16_t));
    EXPECT_EQ(std::u16string(exact), u"no-cache");
}

TEST(WinInet, RefusesAServerCertificateFromAnUntrustedAuthority) {
    TestHttpsServer server(TestHttpsServer::Options::untrustedTls());
    server.respond("/", CannedResponse::json("{}"));
    Exchange exchange(server.port(), true, "/");
    EXPECT_FALSE(exchange.send());
    EXPECT_EQ(GetLastError(), ERROR_INTERNET_INVALID_CA);
    EXPECT_TRUE(server.requests().empty());
}

TEST(WinInet, TrustsTheRootStoreOfTheCurrentRootOnly) {
    TestHttpsServer server;  // trusts its authority in the process's root
    server.respond("/", CannedResponse::json("{}"));
    {
        // Inside this block a fresh root with an empty "ROOT" store replaces the one holding the
        // server's authority.
        TempRoot fresh;  // an empty "ROOT" store
        Exchange exchange(server.port(), true, "/");
        EXPECT_FALSE(exchange.send());
        EXPECT_EQ(GetLastError(), ERROR_INTERNET_INVALID_CA);
    }
    // Once the block's root is gone, the authority is trusted again and the same send succeeds.
    Exchange exchange(server.port(), true, "/");
    EXPECT_TRUE(exchange.send());
}

// Gives the "ROOT" folder a modification time an hour ago, as a store unchanged for long has.
void ageRootStoreFolder() {
    // Both the access and modification times are set to one hour before now.
    const std::string folder = platform::locationPath(platform::Location::CertStores) + "/ROOT";
    const timespec hourAgo{std::time(nullptr) - 3600, 0};
    const timespec times[2] = {hourAgo, hourAgo};
    ASSERT_EQ(::utimensat(AT_FDCWD, folder.c_str(), times, 0), 0);
}

void removeTestAuthorityFromRoot() {
    // The authority is found by the SHA-1 thumbprint of its DER and deleted; the test fails if it
    // is absent.
    const std::string pem = TestHttpsServer::testAuthorityPem();
    std::unique_ptr<BIO, decltype(&BIO_free)> in(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())),
                                                 BIO_free);
    const X509Ptr authority(PEM_read_bio_X509(in.get(), nullptr, nullptr, nullptr), X509_free);
    HCERTSTORE store = CertOpenSystemStoreW(0, u"ROOT");
    PCCERT_CONTEXT stored = storetest::find(store, toDer(authority.get()));
    ASSERT_NE(stored, nullptr);
    ASSERT_TRUE(CertDeleteCertificateFromStore(stored));
    CertCloseStore(store, 0);
}

TEST(WinInet, ChangesOfTheRootStoreReachTheNextRequest) {
    TestHttpsServer server;
    server.respond("/", CannedResponse::json("{}"));
    const auto sends = [&] { return Exchange(server.port(), true, "/").send(); };
    // The folder is aged before the first request and again after the deletion. The third send
    // must therefore still refuse even though the folder then looks unchanged for an hour.
    ageRootStoreFolder();
    EXPECT_TRUE(sends()) << GetLastError();
    // No longer trusted: the next request may not reuse the connection or TLS session made before.
    removeTestAuthorityFromRoot();
    EXPECT_FALSE(sends());
    EXPECT_EQ(GetLastError(), ERROR_INTERNET_INVALID_CA);
    ageRootStoreFolder();
    EXPECT_FALSE(sends());
    // Trusted again: the next request is accepted.
    TestHttpsServer::trustTestAuthority();
    EXPECT_TRUE(sends()) << GetLastError();
}

TEST(WinInet, ChecksTheServerNameOfTheCertificate) {
    TestHttpsServer server;
    server.respond("/", CannedResponse::json("{}"));
    {
        Exchange byName(server.port(), true, "/", INTERNET_OPEN_TYPE_DIRECT, "", "localhost");
        EXPECT_TRUE(byName.send()) << GetLastError();
    }
    TestHttpsServer elsewhere(TestHttpsServer::Options::tlsFor("service.example"));
    Exchange otherName(elsewhere.port(), true, "/");
    EXPECT_FALSE(otherName.send());
    EXPECT_EQ(GetLastError(), ERROR_INTERNET_SEC_CERT_CN_INVALID);
}

TEST(WinInet, ClosedPortCannotConnect) {
    Exchange exchange(TestHttpsServer::closedPort(), true, "/");
    EXPECT_FALSE(exchange.send());
    EXPECT_EQ(GetLastError(), ERROR_INTERNET_CANNOT_CONNECT);
}

// The text with "@" is not split into user and host. It is looked up whole as a host name, and
// that lookup fails.
TEST(WinInet, HostNameThatIsNoHostIsNotResolved) {
    Exchange exchange(443, true, "/", INTERNET_OPEN_TYPE_DIRECT, "", "user@127.0.0.1");
    EXPECT_FALSE(exchange.send());
    EXPECT_EQ(GetLastError(), ERROR_INTERNET_NAME_NOT_RESOLVED);
}

// 200 ms applies to connect, send and receive, so the send fails long before the delayed answer.
TEST(WinInet, SlowAnswerTimesOut) {
    TestHttpsServer server;
    CannedResponse slow = CannedResponse::json("{}");
    slow.delay = std::chrono::minutes(10);  // in effect never: the wait ends when the server stops
    server.respond("/", slow);
    Exchange exchange(server.port(), true, "/");
    exchange.setTimeouts(200);
    EXPECT_FALSE(exchange.send());
    EXPECT_EQ(GetLastError(), ERROR_INTERNET_TIMEOUT);
}

// A secure request answered with a 302 to a plain http URL fails with
// ERROR_INTERNET_HTTPS_TO_HTTP_ON_REDIR. The plain server must receive nothing.
TEST(WinInet, SecureRequestDoesNotFollowARedirectToPlainHttp) {
    TestHttpsServer plain(TestHttpsServer::Options::plainHttp());
    plain.respond("/", CannedResponse::json("{}"));
    TestHttpsServer server;
    CannedResponse redirect;
    redirect.status = 302;
    redirect.headers = {{"Location", plain.url("/")}};
    server.respond("/", redirect);
    Exchange exchange(server.port(), true, "/");
    EXPECT_FALSE(exchange.send());
    EXPECT_EQ(GetLastError(), ERROR_INTERNET_HTTPS_TO_HTTP_ON_REDIR);
    EXPECT_TRUE(plain.requests().empty());
}

// Through a named proxy, HTTPS is tunnelled with CONNECT to host:port, while plain HTTP is
// forwarded with the full URL as the request target.
TEST(WinInet, NamedProxyTunnelsHttpsAndForwardsHttp) {
    TestProxy proxy;
    TestHttpsServer secure;
    secure.respond("/s", CannedResponse::json("{\"s\":1}"));
    TestHttpsServer plain(TestHttpsServer::Options::plainHttp());
    plain.respond("/p", CannedResponse::json("{\"p\":1}"));

    Exchange tunnelled(secure.port(), true, "/s", INTERNET_OPEN_TYPE_PROXY, proxy.address());
    ASSERT_TRUE(tunnelled.send()) << GetLastError();
    EXPECT_EQ(tunnelled.body(), "{\"s\":1}");
    Exchange forwarded(plain.port(), false, "/p", INTERNET_OPEN_TYPE_PROXY, proxy.address());
    ASSERT_TRUE(forwarded.send()) << GetLastError();
    EXPECT_EQ(forwarded.body(), "{\"p\":1}");

    const auto seen = proxy.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].method, "CONNECT");
    EXPECT_EQ(seen[0].target, "127.0.0.1:" + std::to_string(secure.port()));
    EXPECT_EQ(seen[1].method, "GET");
    EXPECT_EQ(seen[1].target, plain.url("/p"));
}

// http_proxy is set only around the two sessions and unset before the counts are checked.
TEST(WinInet, DirectSessionIgnoresTheEnvironmentsProxy) {
    TestProxy proxy;
    TestHttpsServer plain(TestHttpsServer::Options::plainHttp());
    plain.respond("/", CannedResponse::json("{}"));
    ::setenv("http_proxy", ("http://" + proxy.address()).c_str(), 1);
    {
        Exchange direct(plain.port(), false, "/");
        EXPECT_TRUE(direct.send());
        Exchange preconfigured(plain.port(), false, "/", INTERNET_OPEN_TYPE_PRECONFIG);
        EXPECT_TRUE(preconfigured.send());
    }
    ::unsetenv("http_proxy");
    // The proxy sees one request and the plain server both, so only one of the two sessions went
    // through the proxy.
    EXPECT_EQ(proxy.requests().size(), 1u);
    EXPECT_EQ(plain.requests().size(), 2u);
}

// The proxy demands a Basic login. The first send still succeeds at the transport level, giving
// status 407 and an empty body.
TEST(WinInet, ProxyRefusingTheTunnelAnswers407AndAcceptsTheLoginOnResend) {
    TestProxy proxy;
    proxy.requireBasicLogin("ana", "s3cret");
    TestHttpsServer server;
    server.respond("/", CannedResponse::json("{\"ok\":true}"));

    Exchange exchange(server.port(), true, "/", INTERNET_OPEN_TYPE_PROXY, proxy.address());
    ASSERT_TRUE(exchange.send()) << GetLastError();
    EXPECT_EQ(exchange.status(), 407u);
    EXPECT_EQ(exchange.body(), "");

    // The login is set on the connection, and the same request handle is sent again.
    exchange.setProxyLogin(u"ana", u"s3cret");
    ASSERT_TRUE(exchange.send()) << GetLastError();
    EXPECT_EQ(exchange.status(), 200u);
    EXPECT_EQ(exchange.body(), "{\"ok\":true}");
    // The proxy's last recorded request must carry exactly this Authorization text.
    EXPECT_EQ(proxy.requests().back().proxyAuthorization, "Basic YW5hOnMzY3JldA==");
}

// Without credentials, and with a wrong password, the proxy answers 407. Only the right login gets
// 200 on the same request handle.
TEST(WinInet, PlainRequestThroughAProxyAsksForTheLoginWith407) {
    TestProxy proxy;
    proxy.requireBasicLogin("ana", "s3cret");
    TestHttpsServer plain(TestHttpsServer::Options::plainHttp());
    plain.respond("/", CannedResponse::json("{}"));

    Exchange exchange(plain.port(), false, "/", INTERNET_OPEN_TYPE_PROXY, proxy.address());
    ASSERT_TRUE(exchange.send());
    EXPECT_EQ(exchange.status(), 407u);
    exchange.setProxyLogin(u"ana", u"wrong");
    ASSERT_TRUE(exchange.send());
    EXPECT_EQ(exchange.status(), 407u);
    exchange.setProxyLogin(u"ana", u"s3cret");
    ASSERT_TRUE(exchange.send());
    EXPECT_EQ(exchange.status(), 200u);
}

// A login handshake the proxy breaks is not a 407 status: the send itself fails with
// ERROR_INTERNET_LOGIN_FAILURE.
TEST(WinInet, FailedProxyLoginHandshakeIsALoginFailure) {
    TestProxy proxy;
    proxy.setLogin(TestProxy::Login::BrokenNtlm);
    TestHttpsServer server;
    Exchange exchange(server.port(), true, "/", INTERNET_OPEN_TYPE_PROXY, proxy.address());
    exchange.setProxyLogin(u"ana", u"s3cret");
    EXPECT_FALSE(exchange.send());
    EXPECT_EQ(GetLastError(), ERROR_INTERNET_LOGIN_FAILURE);
}

// Closing a null handle fails with ERROR_INVALID_HANDLE.
TEST(WinInet, HandlesAreChecked) {
    EXPECT_FALSE(InternetCloseHandle(nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    Closer session{InternetOpenW(u"a", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0)};
    ASSERT_NE(session.handle, nullptr);
    // A session handle where a connection is required gives ERROR_INTERNET_INCORRECT_HANDLE_TYPE.
    EXPECT_EQ(HttpOpenRequestW(session.handle, u"GET", u"/", nullptr, nullptr, nullptr, 0, 0), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
    DWORD value = 1;
    // A 2-byte length for a DWORD option gives ERROR_INTERNET_BAD_OPTION_LENGTH. An unknown option
    // number gives ERROR_INTERNET_INVALID_OPTION.
    EXPECT_FALSE(InternetSetOptionW(session.handle, INTERNET_OPTION_RECEIVE_TIMEOUT, &value, 2));
    EXPECT_EQ(GetLastError(), ERROR_INTERNET_BAD_OPTION_LENGTH);
    EXPECT_FALSE(InternetSetOptionW(session.handle, 9999, &value, sizeof value));
    EXPECT_EQ(GetLastError(), ERROR_INTERNET_INVALID_OPTION);
    // A proxy session with an empty proxy name is refused with ERROR_INVALID_PARAMETER.
    EXPECT_EQ(InternetOpenW(u"a", INTERNET_OPEN_TYPE_PROXY, u"", nullptr, 0), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

// Headers separated by a bare "\n" instead of "\r\n" are refused before anything reaches the
// server.
TEST(WinInet, HeaderBlockWithABareLineBreakIsRefused) {
    TestHttpsServer server;
    Exchange exchange(server.port(), true, "/");
    EXPECT_FALSE(exchange.send(u"X-A: 1\nX-B: 2"));
    EXPECT_EQ(GetLastError(), ERROR_HTTP_INVALID_HEADER);
    EXPECT_TRUE(server.requests().empty());
}

// The path gains its missing leading slash. The space, CR and LF are percent-encoded, so no extra
// header line is sent, and ':' is left as it is.
TEST(WinInet, ObjectNameIsEscapedOnTheRequestLine) {
    TestHttpsServer server;
    Exchange exchange(server.port(), true, "push/a b\r\nX: 1");
    ASSERT_TRUE(exchange.send());
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].target, "/push/a%20b%0D%0AX:%201");
    EXPECT_FALSE(server.requests()[0].header("X"));
}

// A plain HTTP server on loopback that answers every request with its headers and the first part of
// a long body, then sends nothing more until the client leaves or the server stops.
class StallingServer {
public:
    // Bytes of 'b' sent right after headers that announce a Content-Length of 1000000, so a reader
    // waits for more after kFirstPart bytes.
    static constexpr size_t kFirstPart = 1000;

    // Binding to a zeroed port lets the kernel choose one, and getsockname reads it back.
    StallingServer() {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(listener_, 16) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("stalling server: cannot listen on loopback");
        port_ = ntohs(address.sin_port);
        // From here on the accept thread shares connections_, servers_ and stopping_ with the
        // destructor, under mutex_.
        accepter_ = std::thread([this] { acceptAll(); });
    }

    // Under the lock, stopping_ is set and every accepted connection is shut down, so each serve
    // thread's recv returns and the thread ends. Shutting down the listener makes accept4 fail, so
    // acceptAll returns.
    ~StallingServer() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
            for (int connection : connections_) ::shutdown(connection, SHUT_RDWR);
        }
        ::shutdown(listener_, SHUT_RDWR);
        // Connections are closed only after every thread has ended, so no thread is still using a
        // descriptor when it is closed.
        accepter_.join();
        for (auto& server : servers_) server.join();
        for (int connection : connections_) ::close(connection);
        ::close(listener_);
    }

    uint16_t port() const { return port_; }

private:
    // EINTR is retried, and any other accept error ends the loop. A connection accepted after
    // stopping_ is set is still recorded, so the destructor closes it, but it gets no thread.
    void acceptAll() {
        for (;;) {
            const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0 && errno == EINTR) continue;
            if (connection < 0) return;
            std::lock_guard<std::mutex> lock(mutex_);
            connections_.push_back(connection);
            if (stopping_) return;
            servers_.emplace_back([connection] { serve(connection); });
        }
    }

    // Reads until a blank line ends the request headers; any request body is ignored. If the peer
    // closes first, nothing is sent.
    static void serve(int connection) {
        std::string head;
        char buffer[4096];
        while (head.find("\r\n\r\n") == std::string::npos) {
            const ssize_t got = ::recv(connection, buffer, sizeof buffer, 0);
            if (got <= 0) return;
            head.append(buffer, static_cast<size_t>(got));
        }
        const std::string answer =
            "HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\n" + std::string(kFirstPart, 'b');
        ::send(connection, answer.data(), answer.size(), MSG_NOSIGNAL);
        // Drains until the client closes or the destructor shuts the socket down, holding the
        // transfer open meanwhile.
        while (::recv(connection, buffer, sizeof buffer, 0) > 0) {
        }
    }

    int listener_ = -1;
    uint16_t port_ = 0;
    std::thread accepter_;
    std::mutex mutex_;
    bool stopping_ = false;
    std::vector<int> connections_;
    std::vector<std::thread> servers_;
};

// Runs each job on a thread of its own and waits for all of them, for a bounded time.
void runTogether(const std::vector<std::function<void()>>& jobs) {
    // Counts jobs that returned. An ASSERT failing inside a job only returns from it, so that job
    // is still counted.
    std::atomic<size_t> finished{0};
    std::vector<std::thread> threads;
    for (const auto& job : jobs) {
        threads.emplace_back([&job, &finished] {
            job();
            ++finished;
        });
    }
    // Jobs that have not finished within two minutes would make the join below block forever, and
    // their threads refer to locals of the caller. The process is therefore aborted instead.
    if (!zentrak::testing::eventually([&] { return finished == jobs.size(); }, std::chrono::minutes(2))) {
        ADD_FAILURE() << finished << " of " << jobs.size() << " threads ended; the others hang";
        std::abort();
    }
    for (auto& thread : threads) thread.join();
}

TEST(WinInetThreads, RequestsProceedBesideTimedOutStalledAndClosedOnes) {
    const std::string filler(30000, 'x');
    TestHttpsServer server;
    server.route("/echo", [filler](const RecordedRequest& request) {
        return CannedResponse::json(filler + request.target);
    });
    CannedResponse never = CannedResponse::json("{}");
    never.delay = std::chrono::minutes(10);  // in effect never: the wait ends when the server stops
    server.respond("/never", never);
    StallingServer stalling;

    // Counts the three waiting jobs still running. Leaving decrements it on any exit from a job,
    // including an ASSERT's early return.
    std::atomic<int> waitersLeft{3};
    struct Leaving {
        std::atomic<int>& left;
        ~Leaving() { --left; }
    };
    std::vector<std::function<void()>> jobs;
    // Workers keep asking until every waiter is done, so their requests run while the others wait.
    for (int worker = 0; worker < 4; ++worker) {
        jobs.emplace_back([&, worker] {
            // Each worker makes at least five rounds and keeps going while any waiter is still
            // running.
            for (int round = 0; round < 5 || waitersLeft > 0; ++round) {
                const std::string target =
                    "/echo?w=" + std::to_string(worker) + "&r=" + std::to_string(round);
                Exchange exchange(server.port(), true, target);
                // The target is echoed after the 30000-byte filler, so a body mixed up with
                // another thread's answer fails the comparison.
                ASSERT_TRUE(exchange.send()) << GetLastError();
                EXPECT_EQ(exchange.status(), 200u);
                ASSERT_EQ(exchange.body(), filler + target);
            }
        });
    }
    // An answer that never comes: the send times out.
    jobs.emplace_back([&] {
        // Each of two rounds must time out after 300 ms on a request the server never answers.
        const Leaving leaving{waitersLeft};
        for (int round = 0; round < 2; ++round) {
            Exchange exchange(server.port(), true, "/never");
            exchange.setTimeouts(300);
            EXPECT_FALSE(exchange.send());
            EXPECT_EQ(GetLastError(), ERROR_INTERNET_TIMEOUT);
        }
    });
    // A body that stops coming: the part sent is read, then the read times out.
    jobs.emplace_back([&] {
        const Leaving leaving{waitersLeft};
        for (int round = 0; round < 2; ++round) {
            Exchange exchange(stalling.port(), false, "/");
            exchange.setTimeouts(2000);
            ASSERT_TRUE(exchange.send()) << GetLastError();
            // The buffer is exactly the size of the part the server sends. The loop gathers it
            // because one read may return only part of it.
            char buffer[StallingServer::kFirstPart];
            size_t received = 0;
            while (received < sizeof buffer) {
                DWORD count = 0;
                ASSERT_TRUE(InternetReadFile(exchange.request(), buffer + received,
                                             static_cast<DWORD>(sizeof buffer - received), &count))
                    << GetLastError();
                ASSERT_GT(count, 0u);
                received += count;
            }
            EXPECT_EQ(std::string(buffer, received), std::string(received, 'b'));
            DWORD count = 0;
            // No more bytes arrive within the 2000 ms timeout, so the next read fails with
            // ERROR_INTERNET_TIMEOUT.
            EXPECT_FALSE(InternetReadFile(exchange.request(), buffer, sizeof buffer, &count));
            EXPECT_EQ(GetLastError(), ERROR_INTERNET_TIMEOUT);
        }
    });
    // Handles closed with their transfers under way.
    jobs.emplace_back([&] {
        // Each round reads a few bytes, then the Exchange destructor closes its handles while the
        // server still holds most of the announced body.
        const Leaving leaving{waitersLeft};
        for (int round = 0; round < 5; ++round) {
            Exchange exchange(stalling.port(), false, "/");
            ASSERT_TRUE(exchange.send()) << GetLastError();
            char buffer[10];
            DWORD count = 0;
            ASSERT_TRUE(InternetReadFile(exchange.request(), buffer, sizeof buffer, &count));
            EXPECT_GT(count, 0u);
        }
    });
    // All seven jobs run at once: four workers and three waiters.
    runTogether(jobs);
}

// The process's AF_UNIX sockets.
int unixSockets() {
    // Walks /proc/self/fd, skipping the dot entries and the directory's own descriptor.
    // Descriptors that are not sockets fail getsockopt and are not counted.
    int count = 0;
    DIR* folder = ::opendir("/proc/self/fd");
    while (const dirent* entry = ::readdir(folder)) {
        const int fd = std::atoi(entry->d_name);
        if (entry->d_name[0] == '.' || fd == ::dirfd(folder)) continue;
        int domain = 0;
        socklen_t length = sizeof domain;
        if (::getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &length) == 0 && domain == AF_UNIX) ++count;
    }
    ::closedir(folder);
    return count;
}

// Six requests held at the server at the same moment must leave the count of AF_UNIX sockets where
// it was.
TEST(WinInetThreads, RequestsUnderWayAddNoSocketPairs) {
    std::atomic<bool> released{false};
    TestHttpsServer server;
    server.respond("/", CannedResponse::json("{}"));
    CannedResponse held = CannedResponse::json("{\"held\":1}");
    // Answers to "/held" wait until released is set, so all six requests stay under way together.
    held.heldUntil = [&released] { return released.load(); };
    server.respond("/held", held);
    {
        Exchange first(server.port(), true, "/");  // libcurl's state for the process is made by now
        ASSERT_TRUE(first.send()) << GetLastError();
    }
    // Counted after a first complete request, so one-time setup is not counted as growth.
    const int before = unixSockets();

    constexpr size_t kRequests = 6;
    std::atomic<size_t> answered{0};
    std::vector<std::thread> requests;
    for (size_t i = 0; i < kRequests; ++i) {
        requests.emplace_back([&] {
            Exchange exchange(server.port(), true, "/held");
            if (exchange.send() && exchange.body() == "{\"held\":1}") ++answered;
        });
    }
    // Waits until the server has recorded all six held requests, so during is taken while each one
    // is in flight.
    const bool allArrived = zentrak::testing::eventually(
        [&] { return server.requestsFor("/held").size() == kRequests; }, std::chrono::minutes(2));
    const int during = unixSockets();
    released = true;
    for (auto& request : requests) request.join();

    // Checked only after every thread has joined, so a failure cannot return while the threads
    // still use the test's locals.
    ASSERT_TRUE(allArrived);
    EXPECT_EQ(answered, kRequests);
    EXPECT_EQ(during, before);
}

}  // namespace
