#include "zentrak/testing/TestProxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <thread>

#include "zentrak/testing/RequestSignatures.h"

namespace zentrak::testing {

namespace {

// Loops because send may write only part of the buffer. MSG_NOSIGNAL makes writing to a closed
// peer fail with an error instead of raising SIGPIPE. Returns false on any error or zero-byte
// send.
bool sendAll(int fd, const std::string& data) {
    size_t sent = 0;
    while (sent < data.size()) {
        const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

// Reads up to the blank line that ends a request head; the bytes after it stay in pending.
std::optional<std::string> readHead(int fd, std::string& pending) {
    while (true) {
        const auto end = pending.find("\r\n\r\n");
        if (end != std::string::npos) {
            // The head keeps the CRLF of its last header line, so serve's header loop finds an end
            // for every line. For pending "GET / HTTP/1.1\r\nA: b\r\n\r\nXYZ", the head ends after
            // "b\r\n" and "XYZ" stays pending.
            std::string head = pending.substr(0, end + 2);
            pending.erase(0, end + 4);
            return head;
        }
        // Past 64 KiB buffered without a blank line, the connection is dropped rather than growing
        // pending further.
        if (pending.size() > 65536) return std::nullopt;
        char buffer[4096];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        // Zero means the client closed and a negative value means an error; either ends the
        // connection.
        if (n <= 0) return std::nullopt;
        pending.append(buffer, static_cast<size_t>(n));
    }
}

// Takes exactly length body bytes, using what readHead already buffered first. Any extra bytes
// stay in pending for the client's next request. A zero length gives an empty body without
// reading.
bool readBody(int fd, std::string& pending, size_t length, std::string& body) {
    while (pending.size() < length) {
        char buffer[4096];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) return false;
        pending.append(buffer, static_cast<size_t>(n));
    }
    body = pending.substr(0, length);
    pending.erase(0, length);
    return true;
}

// Connects to a loopback "host:port"; -1 for anything else.
int connectLoopback(const std::string& hostPort) {
    // rfind takes the port from after the last colon.
    const auto colon = hostPort.rfind(':');
    if (colon == std::string::npos) return -1;
    const std::string host = hostPort.substr(0, colon);
    if (host != "127.0.0.1" && host != "localhost") return -1;
    // atoi yields 0 for a missing or non-numeric port, which the range check rejects; for example,
    // "localhost:abc" gives -1.
    const int port = std::atoi(hostPort.c_str() + colon + 1);
    if (port <= 0 || port > 65535) return -1;
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
    if (fd >= 0) ::close(fd);
    return -1;
}

// Copies bytes both ways until one side closes.
void relay(int client, int target) {
    // POLLHUP and POLLERR count as readable, so the following recv sees the close (0) or the error
    // (negative) and ends the relay. The relay returns when poll fails, either side closes or a
    // write fails. The caller closes the target.
    pollfd fds[2] = {{client, POLLIN, 0}, {target, POLLIN, 0}};
    char buffer[16384];
    while (::poll(fds, 2, -1) > 0) {
        for (int i = 0; i < 2; ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            const ssize_t n = ::recv(fds[i].fd, buffer, sizeof buffer, 0);
            if (n <= 0 || !sendAll(fds[1 - i].fd, std::string(buffer, static_cast<size_t>(n)))) return;
        }
    }
}

}  // namespace

// State shared by the accept thread, every worker and the public methods; the fields from mutex
// down are only touched under that mutex.
struct TestProxy::Impl {
    // listenFd, port and acceptThread are set by the constructor before the accept thread runs,
    // and are read without locking afterwards.
    int listenFd = -1;
    uint16_t port = 0;
    std::thread acceptThread;

    mutable std::mutex mutex;
    // Appended before the login check, so refused attempts are recorded too.
    std::vector<ProxyRequest> seen;
    Login login = Login::None;
    std::string expectedAuthorization;
    std::vector<std::thread> workers;
    // Client and target sockets in use; the destructor shuts them down to wake workers blocked in
    // recv or poll.
    std::set<int> openFds;
    bool stopping = false;

    // Returns false once shutdown has begun, because the destructor's shutdown pass has already
    // run and would never see this socket. The caller then closes it itself.
    bool track(int fd) {
        std::lock_guard<std::mutex> lock(mutex);
        if (stopping) return false;
        openFds.insert(fd);
        return true;
    }

    // Erasing and closing under one lock means the destructor's shutdown pass never touches a
    // descriptor that has already been closed.
    void untrackAndClose(int fd) {
        std::lock_guard<std::mutex> lock(mutex);
        openFds.erase(fd);
        ::close(fd);
    }

    // The 407 answer for a request that may not pass, or nothing.
    std::optional<std::string> refusal(const std::string& authorization) const {
        std::lock_guard<std::mutex> lock(mutex);
        // Each refusal has an empty body, so the client can retry on the same connection, which
        // serve keeps reading.
        const std::string head = "HTTP/1.1 407 Proxy Authentication Required\r\nContent-Length: 0\r\n";
        switch (login) {
            case Login::None:
                return std::nullopt;
            case Login::Basic:
                if (authorization == expectedAuthorization) return std::nullopt;
                return head + "Proxy-Authenticate: Basic realm=\"test proxy\"\r\n\r\n";
            case Login::BrokenNtlm:
                // BrokenNtlm refuses every request. An NTLM attempt gets a Proxy-Authenticate
                // header with a token, and anything else gets a bare NTLM offer, so the login
                // never completes.
                if (authorization.rfind("NTLM ", 0) == 0)
                    return head + "Proxy-Authenticate: NTLM AAAA\r\n\r\n";
                return head + "Proxy-Authenticate: NTLM\r\n\r\n";
        }
        // Reached only for a login value outside the listed cases, which then passes.
        return std::nullopt;
    }

    // Handles one client connection. The loop lets a client retry after each 407 on the same
    // socket. Once a request passes, it is tunnelled or forwarded and serve returns, so at most
    // one request per connection reaches a target.
    void serve(int client) {
        std::string pending;
        while (auto head = readHead(client, pending)) {
            ProxyRequest request;
            const auto lineEnd = head->find("\r\n");
            const std::string line = head->substr(0, lineEnd);
            const auto firstBlank = line.find(' ');
            const auto secondBlank = line.find(' ', firstBlank + 1);
            // A request line without two spaces ends the connection with no answer.
            if (firstBlank == std::string::npos || secondBlank == std::string::npos) return;
            request.method = line.substr(0, firstBlank);
            request.target = line.substr(firstBlank + 1, secondBlank - firstBlank - 1);

            std::vector<std::pair<std::string, std::string>> headers;
            size_t contentLength = 0;
            // Header names keep their case, and values lose only their leading spaces.
            for (size_t at = lineEnd + 2; at < head->size();) {
                const auto end = head->find("\r\n", at);
                const std::string header = head->substr(at, end - at);
                at = end + 2;
                const auto colon = header.find(':');
                if (colon == std::string::npos) continue;
                std::string name = header.substr(0, colon);
                std::string value = header.substr(colon + 1);
                value.erase(0, value.find_first_not_of(' '));
                if (strcasecmp(name.c_str(), "Proxy-Authorization") == 0) request.proxyAuthorization = value;
                // Content-Length sets how many bytes readBody collects; without it the body is
                // empty.
                if (strcasecmp(name.c_str(), "Content-Length") == 0) contentLength = std::stoul(value);
                headers.emplace_back(std::move(name), std::move(value));
            }
            std::string body;
            if (!readBody(client, pending, contentLength, body)) return;
            {
                std::lock_guard<std::mutex> lock(mutex);
                seen.push_back(request);
            }
            // refusal locks the mutex itself and std::mutex is not recursive, so it runs only
            // after the block above has released the lock.
            if (auto answer = refusal(request.proxyAuthorization)) {
                if (!sendAll(client, *answer)) return;
                continue;
            }

            if (request.method == "CONNECT") {
                const int target = connectLoopback(request.target);
                if (target < 0) {
                    sendAll(client,
                            "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
                    return;
                }
                if (!track(target)) {
                    ::close(target);
                    return;
                }
                // Bytes the client sent after the CONNECT head are already in pending, so they
                // reach the target before relaying starts.
                if (sendAll(client, "HTTP/1.1 200 Connection established\r\n\r\n") &&
                    (pending.empty() || sendAll(target, pending))) {
                    relay(client, target);
                }
                // The client socket is closed by the worker lambda after serve returns.
                untrackAndClose(target);
                return;
            }

            static const std::string scheme = "http://";
            const auto pathStart = request.target.find('/', scheme.size());
            const int target =
                request.target.rfind(scheme, 0) == 0
                    ? connectLoopback(request.target.substr(scheme.size(), pathStart - scheme.size()))
                    : -1;
            if (target < 0) {
                sendAll(client, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
                return;
            }
            if (!track(target)) {
                ::close(target);
                return;
            }
            // The request line is rewritten in origin form, for example "GET /a?b HTTP/1.1".
            std::string forward = request.method + " " +
                                  (pathStart == std::string::npos ? "/" : request.target.substr(pathStart)) +
                                  " HTTP/1.1\r\n";
            for (const auto& [name, value] : headers) {
                // Proxy-* headers (including Proxy-Authorization), Connection and Keep-Alive are
                // dropped. The added Connection: close makes the target end its response by
                // closing, which is what the copy loop below waits for.
                if (strncasecmp(name.c_str(), "Proxy-", 6) == 0 ||
                    strcasecmp(name.c_str(), "Connection") == 0 ||
                    strcasecmp(name.c_str(), "Keep-Alive") == 0) {
                    continue;
                }
                forward += name + ": " + value + "\r\n";
            }
            forward += "Connection: close\r\n\r\n" + body;
            if (sendAll(target, forward)) {
                char buffer[16384];
                ssize_t n;
                while ((n = ::recv(target, buffer, sizeof buffer, 0)) > 0) {
                    if (!sendAll(client, std::string(buffer, static_cast<size_t>(n)))) break;
                }
            }
            untrackAndClose(target);
            return;
        }
    }

    // accept fails once the destructor shuts down listenFd. The stopping flag tells that case
    // apart from other failures, which are retried.
    void acceptLoop() {
        while (true) {
            const int client = ::accept(listenFd, nullptr, nullptr);
            if (client < 0) {
                std::lock_guard<std::mutex> lock(mutex);
                if (stopping) return;
                continue;
            }
            // The check, the insert and the new worker all happen under one lock. After stopping
            // is set, no client is tracked or started, and every started worker is already in
            // workers by the time the accept thread is joined.
            std::lock_guard<std::mutex> lock(mutex);
            if (stopping) {
                ::close(client);
                return;
            }
            openFds.insert(client);
            workers.emplace_back([this, client] {
                serve(client);
                untrackAndClose(client);
            });
        }
    }
};

// Binding to port 0 lets the kernel choose a free port, which getsockname reads back. Any failing
// step closes the socket and throws before a thread starts.
TestProxy::TestProxy() : impl_(std::make_unique<Impl>()) {
    impl_->listenFd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (impl_->listenFd < 0 ||
        ::bind(impl_->listenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(impl_->listenFd, 16) != 0 ||
        ::getsockname(impl_->listenFd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (impl_->listenFd >= 0) ::close(impl_->listenFd);
        throw std::runtime_error("test proxy: cannot listen on loopback");
    }
    impl_->port = ntohs(address.sin_port);
    // The thread holds a raw Impl pointer; the destructor joins it before impl_ is destroyed.
    impl_->acceptThread = std::thread([impl = impl_.get()] { impl->acceptLoop(); });
}

TestProxy::~TestProxy() {
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        impl_->stopping = true;
        for (int fd : impl_->openFds) ::shutdown(fd, SHUT_RDWR);
    }
    ::shutdown(impl_->listenFd, SHUT_RDWR);
    impl_->acceptThread.join();
    ::close(impl_->listenFd);
    // Workers are joined last; once the accept thread has ended, workers no longer grows.
    for (auto& worker : impl_->workers) worker.join();
}

uint16_t TestProxy::port() const {
    return impl_->port;
}

std::string TestProxy::address() const {
    return "127.0.0.1:" + std::to_string(impl_->port);
}

// The Proxy-Authorization value must then equal "Basic " plus the base64 of "user:password" byte
// for byte.
void TestProxy::requireBasicLogin(const std::string& user, const std::string& password) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->login = Login::Basic;
    impl_->expectedAuthorization = "Basic " + base64Encode(user + ":" + password);
}

// Leaves expectedAuthorization as it was, so setLogin(Login::Basic) reuses the value from the last
// requireBasicLogin call.
void TestProxy::setLogin(Login login) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->login = login;
}

// Returns a copy taken under the lock, so workers may keep appending while the caller reads it.
std::vector<ProxyRequest> TestProxy::requests() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->seen;
}

}  // namespace zentrak::testing
