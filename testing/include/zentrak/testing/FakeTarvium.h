#pragma once
// A fake Tarvium desktop service on loopback (HTTPS over TestHttpsServer), written from what the
// desktop program and the provider send and rely on:
// - "/create" registers an installation with its public key; every later request of that installation
//   ("/listCertificates/", "/requestAuthorization/", "/isAuthorized/", "/maintenanceDevices/",
//   "/cancelAuthorization/", "/push/", "/isDone/", each followed by the installation code) must come in
//   a signed envelope that verifies with that key (else 403), and is answered with an envelope signed
//   by the server's key;
// - "/listHierarchies" serves the hierarchy catalogue with Last-Modified (304 for a matching
//   If-Modified-Since) and a Cache-Control max-age;
// - simulated phones hold real RSA keys with certificates from the fake's own authority; they belong
//   to one identity (type and code), are listed for it, approve or refuse authorisations and
//   maintenance after a chosen number of polls, and sign pushed hashes with their keys;
// - every request is recorded as the fake understood it, and faults (any status or body, delays,
//   a closed port) can be scripted per endpoint.
// A sandbox needs one object: FakeTarvium fake; fake.addPhone() (a ready phone with one 2048-bit key
// and its certificate, identity "CPF" "12345678909"); fake.settingsText() for the settings file; the
// client trusts the server through TestHttpsServer::testAuthorityPem() in its "ROOT" store.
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

// How a simulated phone's user answers a request: after the given number of polls that find it
// unanswered, or never.
enum class PhoneAnswer { Approve, Refuse, Ignore };

struct FakePhoneKey {
    std::string keyName;  // the key's name at the service ("keyName" of the certificate list and of "/push/")
    KeyPtr key;
    X509Ptr certificate;  // issued by the fake's phone authority
};

struct FakePhoneSpec {
    std::string deviceName = "Telefone de teste";
    std::string deviceCode;  // empty: a new random code
    std::string identityType = "CPF";
    std::string identityCode = "12345678909";
    std::string holderName = "TITULAR DE TESTE";  // the certificates' common name is holderName:identityCode
    int keys = 1;
    int keyBits = 2048;
};

// A phone as the fake holds it (a copy).
struct FakePhone {
    std::string deviceCode;
    std::string deviceName;
    std::string identityType;
    std::string identityCode;
    std::vector<FakePhoneKey> keys;
    bool removed = false;  // taken out of its identity by a maintenance
};

// An installation as the fake holds it (a copy).
struct FakeInstallation {
    std::string installationCode;
    std::string publicKeyPem;
    std::string installationName;
    std::string operatingSystem;
    std::string userName;
    std::string domainName;
    std::vector<std::string> linkedDevices;  // device codes, in the order they were linked
    std::string devicesLastModified;
};

// One request as the fake understood it.
struct TarviumCall {
    std::string endpoint;          // "/create", "/listHierarchies", "/listCertificates/", "/push/", ...
    std::string installationCode;  // from the path; empty for "/create" and "/listHierarchies"
    bool signatureValid = false;   // the envelope verified with the installation's key
    std::string content;           // the request body, or the envelope's contentData
    std::string ifModifiedSince;   // the header, empty when absent
    int status = 0;                // what the fake answered
};

// One hash a phone was asked to sign.
struct FakePush {
    std::string requestCode;
    std::string installationCode;
    std::string deviceCode;
    std::string keyName;
    std::string hashAlgorithm;  // "SHA1", "SHA256", "SHA384", "SHA512", or empty for data signed as given
    std::string hash;           // the bytes
    std::string signature;      // the bytes, once the phone signed
    int polls = 0;
};

// A scripted answer in place of the fake's own.
struct TarviumFault {
    std::string endpoint;     // as in TarviumCall
    CannedResponse response;  // sent as it stands (see FakeTarvium::envelope for signed answers)
    int skip = 0;             // matching requests answered normally first
    int times = 1;            // how many to answer; negative: all
    // Only requests whose content (body or contentData) it accepts; empty: all.
    std::function<bool(const std::string& content)> when = nullptr;
};

class FakeTarvium {
public:
    struct Options {
        std::string baseName = "/VarnsignerServices";  // the settings' tarvium.base.name
        TestHttpsServer::Options server;
    };

    FakeTarvium();
    explicit FakeTarvium(Options options);
    ~FakeTarvium();
    FakeTarvium(const FakeTarvium&) = delete;
    FakeTarvium& operator=(const FakeTarvium&) = delete;

    uint16_t port() const;
    // "https://127.0.0.1:<port>/": the settings' tarvium.url.
    std::string url() const;
    const std::string& baseName() const;
    // url() without the slash + baseName() + "/desktop": the address the clients compose.
    std::string serviceBaseUrl() const;
    // The lines "tarvium.url = ..." and "tarvium.base.name = ..." of applicationConfig-2.properties.
    std::string settingsText() const;

    // The hierarchy catalogue: the answer's "hierarchies" and "futureVersion" (JSON). A change gives a
    // new Last-Modified. The default offers "CPF" and "CNPJ".
    void setHierarchies(const Json::Value& hierarchies, const Json::Value& futureVersion);
    // The max-age of the catalogue's Cache-Control (default 3600); negative: no Cache-Control.
    void setHierarchyMaxAge(int64_t seconds);
    std::string hierarchiesLastModified() const;

    // Phones.
    FakePhone addPhone(const FakePhoneSpec& spec = {});
    // Authorisation ("A") and maintenance ("M") requests: how the user answers (default Approve at
    // the first poll).
    void setAuthorizationAnswer(const std::string& deviceCode, PhoneAnswer answer, int pollsBefore = 0);
    // Pushed hashes (default Approve at the first poll).
    void setSigningAnswer(const std::string& deviceCode, PhoneAnswer answer, int pollsBefore = 0);
    // An unreachable phone is refused at "/requestAuthorization/" ("status" "false").
    void setReachable(const std::string& deviceCode, bool reachable);
    std::vector<FakePhone> phones() const;
    std::optional<FakePhone> phone(const std::string& deviceCode) const;
    const TestAuthority& phoneAuthority() const;

    // Installations.
    // Registers an installation as "/create" would; returns its code.
    std::string addInstallation(const std::string& publicKeyPem);
    // Links a phone to an installation as an approved authorisation would.
    void linkPhone(const std::string& installationCode, const std::string& deviceCode);
    std::vector<FakeInstallation> installations() const;
    std::optional<FakeInstallation> installation(const std::string& installationCode) const;

    std::vector<FakePush> pushes() const;
    std::vector<TarviumCall> calls() const;
    std::vector<TarviumCall> callsTo(const std::string& endpoint) const;

    // Failures.
    void addFault(TarviumFault fault);
    // The next request to endpoint gets status with body.
    void failNext(const std::string& endpoint, int status,
                  const std::string& body = R"({"message": "erro interno"})");
    void clearFaults();
    // Every answer of endpoint waits this long first (real time).
    void setDelay(const std::string& endpoint, std::chrono::milliseconds delay);
    // Every answer of endpoint is held until until() returns true (see CannedResponse::heldUntil).
    void holdAnswers(const std::string& endpoint, std::function<bool()> until);
    // A JSON text wrapped in an envelope signed by the server, as its signed answers are.
    CannedResponse envelope(const std::string& content, int status = 200) const;
    // Stops listening: the port then refuses connections.
    void close();

    // The server underneath (raw recorded requests). Not after close().
    TestHttpsServer& server();

private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

}  // namespace zentrak::testing
