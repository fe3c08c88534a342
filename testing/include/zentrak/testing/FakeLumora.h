#pragma once
// A fake Lumora (management and signature services on one host) on loopback, HTTPS over
// TestHttpsServer, written from what the desktop program and the provider send and rely on:
// - users log in with e-mail, organisation sub-domain and password and get a login token;
// - a desktop registration (Authorization "Bearer " + login token) stores the computer's public key
//   ("chavePublica") and gives it a desktop code; every later management and signature request of
//   that desktop must carry a request token that verifies with that key (else 401);
// - phone status, the wallet (Last-Modified, 304 for a matching If-Modified-Since) and its
//   invalidation, after which the desktop code is unknown;
// - signing sessions opened with PIN and one-time password or by a push approval on the user's phone,
//   and batch hash signing with the wallet's real RSA keys (certificates from the fake's authority);
// - every request is recorded as the fake understood it; faults (any status or body, delays, a
//   closed port) can be scripted per endpoint.
//
// Ready to start (tests, the sandbox program):
//     FakeLumora lumora;
//     FakeLumoraUser user = lumora.addUser();  // the ready-made user of FakeLumoraUserSpec, one key
//     settings: lumora.settingsText()          // "lumora.url = https://127.0.0.1:<port>"
#include <json/json.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "zentrak/testing/TestCertificates.h"
#include "zentrak/testing/TestHttpsServer.h"

namespace zentrak::testing {

enum class LumoraEndpoint {
    Login,             // "/api/manager/usuarios/login/usrsenha"
    RegisterDesktop,   // "/api/manager/zentrak/usuario/<user>/organizacao/<organisation>"
    PhoneStatus,       // "/api/manager/zentrak/<desktop code>/statusCelular"
    Wallet,            // "/api/manager/zentrak/<desktop code>/carteira"
    InvalidateWallet,  // "/api/manager/zentrak/<desktop code>/carteira/invalida"
    Session,           // "/api/signature/tokensessao"
    Sign,              // "/api/signature/requestHashSessionSignature"
};

// How the user answers a push approval of a signing session.
enum class PushAnswer { Approve, Refuse };

struct FakeLumoraKey {
    std::string serialNumber;  // the certificate's serial number, lower-case hexadecimal
    std::string issuer;        // the issuer's one-line name ("CN=...")
    std::string keyName;       // serialNumber + ";" + issuer, as the wallet hands it out
    KeyPtr key;
    X509Ptr certificate;  // issued by the fake's authority
};

// The ready-made user: every default works as it stands.
struct FakeLumoraUserSpec {
    std::string email = "usuario@exemplo.com.br";
    std::string organizationSubdomain = "exemplo";
    std::string password = "senha-de-teste";
    std::string pin = "1234";
    std::string otp = "123456";
    std::string name = "Usuário de Teste";
    std::string organizationName = "Organização de Teste";
    std::string id;              // empty: the next number (sent as a JSON number)
    std::string organizationId;  // empty: the next number
    bool hasPushCode = true;     // "usuarioPossuiCodigoPush"
    std::string holderName = "TITULAR LUMORA";
    std::string identityCode = "12345678909";  // the certificates' common name is holderName:identityCode
    int keys = 1;
    int keyBits = 2048;
};

// A user as the fake holds it (a copy).
struct FakeLumoraUser {
    std::string id;
    std::string email;
    std::string organizationSubdomain;
    std::string name;
    std::string organizationId;
    std::string organizationName;
    std::string pin;
    std::string otp;
    std::vector<FakeLumoraKey> keys;  // the wallet
    std::string walletLastModified;
};

// A registered desktop (a copy).
struct FakeLumoraDesktop {
    std::string desktopCode;
    std::string userId;
    std::string publicKeyPem;
    std::string desktopName;  // "nomeDesktop"
    std::string operatingSystem;
    std::string localUserName;
    std::string domainName;
    bool invalidated = false;
};

// An opened signing session (a copy).
struct FakeLumoraSession {
    std::string token;
    std::string desktopCode;
    std::string userId;
    std::string keyName;
    bool push = false;
    std::string applicationName;  // "nomeAplicacaoDesktop"
};

// One request as the fake understood it.
struct LumoraCall {
    LumoraEndpoint endpoint;
    std::string path;
    std::string desktopCode;    // from the path, or the body of the signature service; may be empty
    std::string authorization;  // the header, empty when absent
    bool authorized = false;    // the login token or the request token was good
    Json::Value body;           // null when the body was not JSON
    std::string ifModifiedSince;
    int status = 0;  // what the fake answered
};

// One hash that the fake signed.
struct FakeLumoraSignature {
    std::string keyName;
    std::string algorithm;  // as sent; empty or unknown: the bytes were signed as given
    std::string hash;       // the bytes
    std::string signature;  // the bytes
};

// A scripted answer in place of the fake's own.
struct LumoraFault {
    LumoraEndpoint endpoint;
    CannedResponse response;
    int skip = 0;   // matching requests answered normally first
    int times = 1;  // how many to answer; negative: all
};

class FakeLumora {
public:
    FakeLumora();
    explicit FakeLumora(TestHttpsServer::Options options);
    ~FakeLumora();
    FakeLumora(const FakeLumora&) = delete;
    FakeLumora& operator=(const FakeLumora&) = delete;

    uint16_t port() const;
    // "127.0.0.1:<port>": the host the clients compose their addresses with.
    std::string host() const;
    // "https://" + host() + path.
    std::string url(const std::string& path = "") const;
    // The line "lumora.url = ..." of applicationConfig-2.properties.
    std::string settingsText() const;
    const TestAuthority& authority() const;

    // Users and their wallets.
    FakeLumoraUser addUser(const FakeLumoraUserSpec& spec = {});
    // A new key in the user's wallet (a new Last-Modified).
    FakeLumoraKey addKey(const std::string& userId, int keyBits = 2048);
    void removeKey(const std::string& userId, const std::string& keyName);
    // The phone's answer to push approvals, given after delay (real time).
    void setPushAnswer(const std::string& userId, PushAnswer answer,
                       std::chrono::milliseconds delay = std::chrono::milliseconds(0));
    // The same answer, given once answerWhen() returns true (the user has seen something happen; see
    // CannedResponse::heldUntil).
    void setPushAnswer(const std::string& userId, PushAnswer answer, std::function<bool()> answerWhen);
    std::vector<FakeLumoraUser> users() const;
    std::optional<FakeLumoraUser> user(const std::string& userId) const;

    // Desktops.
    // Registers a desktop for the user as the desktop registration would; returns its code.
    std::string addDesktop(const std::string& userId, const std::string& publicKeyPem);
    std::vector<FakeLumoraDesktop> desktops() const;
    std::optional<FakeLumoraDesktop> desktop(const std::string& desktopCode) const;

    // Signing.
    std::vector<FakeLumoraSession> sessions() const;
    // Every session token stops working (as when sessions expire).
    void endSessions();
    std::vector<FakeLumoraSignature> signatures() const;

    std::vector<LumoraCall> calls() const;
    std::vector<LumoraCall> callsTo(LumoraEndpoint endpoint) const;

    // Failures.
    void addFault(LumoraFault fault);
    // The next request to endpoint gets status with body (any text, JSON or not).
    void failNext(LumoraEndpoint endpoint, int status,
                  const std::string& body = R"({"message": "erro interno"})");
    void clearFaults();
    // Every answer of endpoint waits this long first (real time).
    void setDelay(LumoraEndpoint endpoint, std::chrono::milliseconds delay);
    // Stops listening: the port then refuses connections.
    void close();

    // The server underneath (raw recorded requests). Not after close().
    TestHttpsServer& server();

private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

}  // namespace zentrak::testing
