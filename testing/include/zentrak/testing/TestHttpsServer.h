#pragma once
// An HTTPS server on loopback for tests (cpp-httplib over TLS), the base of the fake services. Its
// certificate (for 127.0.0.1 and localhost) comes from a test CA made at test time, which the server
// places in the "ROOT" store of the current ZENTRAK_ROOT so that the client trusts it; an untrusted
// server uses a CA that is nowhere trusted. It records every request, answers from scripted or routed
// responses (any status, headers, body bytes, delay), and checks signed envelopes and request tokens
// against the public keys registered with it.
#include <openssl/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zentrak::testing {

struct RecordedRequest {
    std::string method;
    std::string target;  // path and query as sent
    std::string path;    // without the query
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // Set when keys are registered: whether the body is an envelope that one of them signed (and its
    // contentData), and whether the Authorization header is a request token one of them signed.
    bool envelopeValid = false;
    std::string envelopeContent;
    bool requestTokenValid = false;

    // The first value of a header (any letter case), or nothing.
    std::optional<std::string> header(const std::string& name) const;
    // All values of a header, in order.
    std::vector<std::string> headerValues(const std::string& name) const;
};

struct CannedResponse {
    int status = 200;
    std::string body;
    std::string contentType = "application/json";
    std::vector<std::pair<std::string, std::string>> headers;
    // Waited before answering (ended early when the server stops).
    std::chrono::milliseconds delay{0};
    // When set, the answer is held after the delay until this returns true: asked every few
    // milliseconds on the server's thread, for at most a minute, ended early when the server stops.
    std::function<bool()> heldUntil;

    static CannedResponse json(std::string body, int status = 200);
};

class TestHttpsServer {
public:
    struct Options {
        bool tls = true;
        // False: the certificate comes from a CA that is not placed in the "ROOT" store.
        bool trusted = true;
        // Not empty: the certificate names only this DNS name (not 127.0.0.1 or localhost).
        std::string certificateName;

        static Options plainHttp() { return {false, true, {}}; }
        static Options untrustedTls() { return {true, false, {}}; }
        static Options tlsFor(std::string name) { return {true, true, std::move(name)}; }
    };

    TestHttpsServer();
    explicit TestHttpsServer(Options options);
    ~TestHttpsServer();
    TestHttpsServer(const TestHttpsServer&) = delete;
    TestHttpsServer& operator=(const TestHttpsServer&) = delete;

    uint16_t port() const;
    // "https://127.0.0.1:<port>" (http for a plain server) followed by path.
    std::string url(const std::string& path = "") const;
    std::u16string wideUrl(const std::string& path = "") const;

    using Handler = std::function<CannedResponse(const RecordedRequest&)>;
    // Answers requests for path (any method) through the handler.
    void route(const std::string& path, Handler handler);
    // Answers requests for path with the same response.
    void respond(const std::string& path, CannedResponse response);
    // Answers the next request for path with response, before any route (queued in order).
    void respondOnce(const std::string& path, CannedResponse response);
    // Without a route or queued answer: 404 {"message": "not found"}.

    // A public key (SubjectPublicKeyInfo PEM) whose envelopes and request tokens are accepted.
    void registerPublicKey(const std::string& pem);
    // Registers the PEM text in the JSON member of every request body for path (as "/create" does
    // with "publicKey" and the desktop registration with "chavePublica").
    void registerKeysFrom(const std::string& path, const std::string& member);
    // Requests for path whose envelope (or token) does not verify are answered 403.
    void requireEnvelope(const std::string& path);
    void requireRequestToken(const std::string& path);

    // The server's own key, which signs envelope answers (makeEnvelope).
    EVP_PKEY* serverKey() const;

    std::vector<RecordedRequest> requests() const;
    std::vector<RecordedRequest> requestsFor(const std::string& path) const;
    void clearRequests();

    // Writes the trusted test CA into the "ROOT" store of the current ZENTRAK_ROOT (the constructor
    // does this; call again after switching roots).
    static void trustTestAuthority();
    // The trusted test CA's certificate as PEM.
    static std::string testAuthorityPem();
    // A loopback port on which nothing listens.
    static uint16_t closedPort();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace zentrak::testing
