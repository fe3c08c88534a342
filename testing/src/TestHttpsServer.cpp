/*
 * Runs an HTTP or HTTPS server on loopback, on its own thread, for tests. Every request goes
 * through Impl::handle, which records it and checks signed envelopes and request tokens against
 * registered keys. It then answers, in this order of precedence, with a 403 when a required
 * signature is invalid, the next queued one-shot response, a routed handler, or a 404.
 * Certificates come from two process-wide test authorities built once, and the trusted one can be
 * added to the platform ROOT store. A second mutex and a condition variable let the destructor cut
 * short delayed or held responses.
 */
#include "zentrak/testing/TestHttpsServer.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <json/json.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "platform/certstore.h"
#include "platform/lasterror.h"
#include "platform/winerror.h"
#include "zentrak/testing/RequestSignatures.h"
#include "zentrak/testing/TestCertificates.h"

namespace zentrak::testing {

namespace {

struct TlsMaterial {
    TestAuthority authority;
    KeyPtr key;
    X509Ptr certificate;

    // Without serverName, the certificate names localhost and 127.0.0.1. With one, e.g.
    // "api.test", it names only that host, both in the CN and as the sole DNS name.
    explicit TlsMaterial(const std::string& authorityName, const std::string& serverName = "")
        : authority(authorityName), key(generateRsaKey(2048)) {
        CertificateSpec spec;
        spec.subject = {{"CN", serverName.empty() ? "127.0.0.1" : serverName}};
        spec.serial = {0x10, 0x01};
        spec.extensions = {{"basicConstraints", "critical,CA:FALSE"},
                           {"keyUsage", "critical,digitalSignature,keyEncipherment"},
                           {"extendedKeyUsage", "serverAuth"}};
        spec.altNames = {AltName::dns("localhost"), AltName::ip("127.0.0.1")};
        // This replaces the default alternative names rather than adding to them.
        if (!serverName.empty()) spec.altNames = {AltName::dns(serverName)};
        certificate = authority.issue(spec, key.get());
    }
};

const TlsMaterial& trustedMaterial() {
    // A function-local static is built once, on first use, with thread-safe initialization, so
    // each authority's keys are generated only once per process.
    static const TlsMaterial material("Zentrak Test CA");
    return material;
}

const TlsMaterial& untrustedMaterial() {
    static const TlsMaterial material("Untrusted Test CA");
    return material;
}

// A server certificate for another name, issued by the trusted authority.
struct NamedCertificate {
    KeyPtr key;
    X509Ptr certificate;
};

// Caches one certificate per name, each issued by the trusted authority with serial 0x1002. The
// returned reference stays valid because std::map nodes do not move when others are inserted.
const NamedCertificate& namedCertificate(const std::string& name) {
    static std::mutex mutex;
    static std::map<std::string, NamedCertificate> issued;
    std::lock_guard<std::mutex> lock(mutex);
    auto found = issued.find(name);
    if (found == issued.end()) {
        const TlsMaterial& trusted = trustedMaterial();
        CertificateSpec spec;
        spec.subject = {{"CN", name}};
        spec.serial = {0x10, 0x02};
        spec.extensions = {{"basicConstraints", "critical,CA:FALSE"}, {"extendedKeyUsage", "serverAuth"}};
        spec.altNames = {AltName::dns(name)};
        NamedCertificate named{generateRsaKey(2048), nullptr};
        named.certificate = trusted.authority.issue(spec, named.key.get());
        found = issued.emplace(name, std::move(named)).first;
    }
    return found->second;
}

std::string withoutQuery(const std::string& target) {
    // Cuts the target at the first '?', e.g. "/v1/items?page=2" gives "/v1/items". Without a '?',
    // npos keeps the whole string.
    return target.substr(0, target.find('?'));
}

}  // namespace

// Header names are compared case-insensitively. header returns the first match, and headerValues
// returns every match in the order received.
std::optional<std::string> RecordedRequest::header(const std::string& name) const {
    for (const auto& [key, value] : headers) {
        if (strcasecmp(key.c_str(), name.c_str()) == 0) return value;
    }
    return std::nullopt;
}

std::vector<std::string> RecordedRequest::headerValues(const std::string& name) const {
    std::vector<std::string> values;
    for (const auto& [key, value] : headers) {
        if (strcasecmp(key.c_str(), name.c_str()) == 0) values.push_back(value);
    }
    return values;
}

CannedResponse CannedResponse::json(std::string body, int status) {
    CannedResponse response;
    response.status = status;
    response.body = std::move(body);
    return response;
}

// State shared by the public methods and the server thread. mutex guards recorded requests,
// routes, queues, keys and signature rules, while stopMutex guards stopping.
struct TestHttpsServer::Impl {
    Options options;
    std::unique_ptr<httplib::Server> server;
    std::thread thread;
    std::atomic<bool> listenEnded{false};
    int port = 0;

    mutable std::mutex mutex;
    std::vector<RecordedRequest> recorded;
    std::map<std::string, Handler> routes;
    std::map<std::string, std::deque<CannedResponse>> queued;
    std::vector<std::string> keys;
    std::map<std::string, std::string> keySources;
    std::set<std::string> envelopeRequired;
    std::set<std::string> tokenRequired;

    std::mutex stopMutex;
    std::condition_variable stopSignal;
    bool stopping = false;

    // For a path set by registerKeysFrom, takes the named member of a JSON object body as a new
    // key when that member is a string. Bodies that fail to parse are ignored. The caller holds
    // mutex, and this runs before verify, so a request that carries a key is checked against it
    // too.
    void registerKeysFromBody(const RecordedRequest& request) {
        const auto source = keySources.find(request.path);
        if (source == keySources.end()) return;
        Json::CharReaderBuilder builder;
        std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        Json::Value body;
        std::string errors;
        if (reader->parse(request.body.data(), request.body.data() + request.body.size(), &body, &errors) &&
            body.isObject() && body[source->second].isString()) {
            keys.push_back(body[source->second].asString());
        }
    }

    void verify(RecordedRequest& request) const {
        const auto authorization = request.header("Authorization");
        // Each registered key is tried until a check passes, and the first key that verifies the
        // envelope supplies envelopeContent. Without an Authorization header, no token check runs.
        for (const auto& key : keys) {
            if (!request.envelopeValid) {
                if (auto content = verifiedEnvelopeContent(request.body, key)) {
                    request.envelopeValid = true;
                    request.envelopeContent = std::move(*content);
                }
            }
            if (!request.requestTokenValid && authorization) {
                request.requestTokenValid = requestTokenValid(*authorization, request.body, key);
            }
        }
    }

    void handle(const httplib::Request& in, httplib::Response& out) {
        RecordedRequest request;
        request.method = in.method;
        request.target = in.target;
        request.path = withoutQuery(in.target);
        for (const auto& [name, value] : in.headers) {
            // Connection address entries added by httplib are dropped, so recorded headers hold
            // only what the client sent.
            if (name != "REMOTE_ADDR" && name != "REMOTE_PORT" && name != "LOCAL_ADDR" &&
                name != "LOCAL_PORT") {
                request.headers.emplace_back(name, value);
            }
        }
        request.body = in.body;

        CannedResponse response = CannedResponse::json(R"({"message": "not found"})", 404);
        Handler handler;
        {
            // Registration, verification, recording and the choice of answer all happen under one
            // lock. The handler is only copied here and runs after the lock is released, so it may
            // call back into the server's locking methods.
            std::lock_guard<std::mutex> lock(mutex);
            registerKeysFromBody(request);
            verify(request);
            recorded.push_back(request);
            auto queue = queued.find(request.path);
            // Signature rules take precedence over queued and routed answers, and the 403 body is
            // fixed text.
            if ((envelopeRequired.count(request.path) && !request.envelopeValid) ||
                (tokenRequired.count(request.path) && !request.requestTokenValid)) {
                response = CannedResponse::json(R"({"message": "assinatura inválida"})", 403);
            } else if (queue != queued.end() && !queue->second.empty()) {
                response = std::move(queue->second.front());
                queue->second.pop_front();
            } else if (auto route = routes.find(request.path); route != routes.end()) {
                handler = route->second;
            }
        }
        if (handler) response = handler(request);

        if (response.delay.count() > 0) {
            std::unique_lock<std::mutex> lock(stopMutex);
            // The wait ends early once the destructor sets stopping, so a slow response does not
            // hold up shutdown.
            stopSignal.wait_for(lock, response.delay, [this] { return stopping; });
        }
        if (response.heldUntil) {
            const auto givingUp = std::chrono::steady_clock::now() + std::chrono::minutes(1);
            // heldUntil is polled every 5 ms for at most one minute, and polling ends early on
            // shutdown. The response is sent whether or not heldUntil ever returned true.
            while (!response.heldUntil() && std::chrono::steady_clock::now() < givingUp) {
                std::unique_lock<std::mutex> lock(stopMutex);
                if (stopSignal.wait_for(lock, std::chrono::milliseconds(5), [this] { return stopping; }))
                    break;
            }
        }
        out.status = response.status;
        for (const auto& [name, value] : response.headers) out.set_header(name, value);
        // With an empty body, only the status and headers are set. The content type falls back to
        // text/plain.
        if (!response.body.empty()) {
            out.set_content(response.body,
                            response.contentType.empty() ? "text/plain" : response.contentType);
        }
    }
};

TestHttpsServer::TestHttpsServer() : TestHttpsServer(Options{}) {}

TestHttpsServer::TestHttpsServer(Options options) : impl_(std::make_unique<Impl>()) {
    impl_->options = options;
    if (options.tls) {
        const TlsMaterial& material = options.trusted ? trustedMaterial() : untrustedMaterial();
        X509* certificate = material.certificate.get();
        EVP_PKEY* key = material.key.get();
        // A certificateName certificate is always one issued by the trusted authority, whichever
        // material was picked above.
        if (!options.certificateName.empty()) {
            const NamedCertificate& named = namedCertificate(options.certificateName);
            certificate = named.certificate.get();
            key = named.key.get();
        }
        impl_->server = std::make_unique<httplib::SSLServer>(certificate, key);
        if (options.trusted) trustTestAuthority();
    } else {
        impl_->server = std::make_unique<httplib::Server>();
    }
    if (!impl_->server->is_valid()) throw std::runtime_error("test server: TLS set-up failed");
    impl_->server->set_keep_alive_timeout(1);
    impl_->server->set_tcp_nodelay(true);
    // The pattern matches any path, newlines included, so every GET, POST, PUT, DELETE and PATCH
    // request reaches handle.
    static const char* anyPath = R"([\s\S]*)";
    const auto handler = [impl = impl_.get()](const httplib::Request& in, httplib::Response& out) {
        impl->handle(in, out);
    };
    impl_->server->Get(anyPath, handler);
    impl_->server->Post(anyPath, handler);
    impl_->server->Put(anyPath, handler);
    impl_->server->Delete(anyPath, handler);
    impl_->server->Patch(anyPath, handler);
    // Binding before the thread starts means the port is known once the constructor returns, so
    // port and url can be used at once.
    impl_->port = impl_->server->bind_to_any_port("127.0.0.1");
    if (impl_->port <= 0) throw std::runtime_error("test server: cannot bind to loopback");
    // The thread holds the raw Impl pointer, and the destructor joins it before impl_ is freed.
    impl_->thread = std::thread([impl = impl_.get()] {
        impl->server->listen_after_bind();
        impl->listenEnded = true;
    });
}

TestHttpsServer::~TestHttpsServer() {
    {
        std::lock_guard<std::mutex> lock(impl_->stopMutex);
        impl_->stopping = true;
    }
    impl_->stopSignal.notify_all();
    // The accept loop may not have started yet: stop until it has ended.
    while (!impl_->listenEnded) {
        impl_->server->stop();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    impl_->thread.join();
}

uint16_t TestHttpsServer::port() const {
    return static_cast<uint16_t>(impl_->port);
}

std::string TestHttpsServer::url(const std::string& path) const {
    return std::string(impl_->options.tls ? "https" : "http") +
           "://127.0.0.1:" + std::to_string(impl_->port) + path;
}

std::u16string TestHttpsServer::wideUrl(const std::string& path) const {
    const std::string narrow = url(path);
    // Each byte becomes one char16_t, which matches UTF-16 only for ASCII text.
    return std::u16string(narrow.begin(), narrow.end());
}

void TestHttpsServer::route(const std::string& path, Handler handler) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->routes[path] = std::move(handler);
}

void TestHttpsServer::respond(const std::string& path, CannedResponse response) {
    // The same copied response answers every request to path, though respondOnce entries still
    // come first.
    route(path, [response](const RecordedRequest&) { return response; });
}

void TestHttpsServer::respondOnce(const std::string& path, CannedResponse response) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->queued[path].push_back(std::move(response));
}

void TestHttpsServer::registerPublicKey(const std::string& pem) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->keys.push_back(pem);
}

void TestHttpsServer::registerKeysFrom(const std::string& path, const std::string& member) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->keySources[path] = member;
}

void TestHttpsServer::requireEnvelope(const std::string& path) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->envelopeRequired.insert(path);
}

void TestHttpsServer::requireRequestToken(const std::string& path) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->tokenRequired.insert(path);
}

EVP_PKEY* TestHttpsServer::serverKey() const {
    // Returns the authority material's server key, even when a certificateName certificate is
    // being served.
    return (impl_->options.trusted ? trustedMaterial() : untrustedMaterial()).key.get();
}

std::vector<RecordedRequest> TestHttpsServer::requests() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->recorded;
}

std::vector<RecordedRequest> TestHttpsServer::requestsFor(const std::string& path) const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    std::vector<RecordedRequest> matching;
    for (const auto& request : impl_->recorded) {
        if (request.path == path) matching.push_back(request);
    }
    return matching;
}

void TestHttpsServer::clearRequests() {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->recorded.clear();
}

void TestHttpsServer::trustTestAuthority() {
    const auto der = toDer(trustedMaterial().authority.certificate().get());
    HCERTSTORE store = CertOpenSystemStoreW(0, u"ROOT");
    if (!store) throw std::runtime_error("test server: cannot open the ROOT store");
    const BOOL added = CertAddEncodedCertificateToStore(
        store, X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()), CERT_STORE_ADD_NEWER, nullptr);
    // The error is read before CertCloseStore so that closing the store cannot overwrite it.
    // CRYPT_E_EXISTS, meaning the certificate is already present, counts as success.
    const DWORD error = GetLastError();
    CertCloseStore(store, 0);
    if (!added && error != static_cast<DWORD>(CRYPT_E_EXISTS)) {
        throw std::runtime_error("test server: cannot trust the test authority");
    }
}

std::string TestHttpsServer::testAuthorityPem() {
    return toPem(trustedMaterial().authority.certificate().get());
}

uint16_t TestHttpsServer::closedPort() {
    // Binds a loopback socket to port 0 so the system picks a free port, reads that port back, and
    // closes the socket without listening. Connections to that port then find no listener unless
    // something else has taken it since.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    uint16_t port = 0;
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    if (fd >= 0) ::close(fd);
    if (port == 0) throw std::runtime_error("test server: no free loopback port");
    return port;
}

}  // namespace zentrak::testing
