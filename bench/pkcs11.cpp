// The PKCS#11 module beside references measured in the same run:
// - pkcs11-tool --list-objects over 100 key references, and over SoftHSM2 holding 100 RSA-2048
//   certificates with their keys;
// - C_Sign with a Lumora key whose session token is cached, and the same signing request sent
//   straight to the same fake service with libcurl, its request token made and signed by the
//   installation key for each request as C_Sign does.
#include <benchmark/benchmark.h>
#include <json/json.h>
#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "../provider/tests/clients/EnrolledSandbox.h"
#include "BenchSupport.h"
#include "pkcs11/Pkcs11Module.h"
#include "pkcs11/SessionFunctions.h"
#include "pkcs11/SignFunctions.h"
#include "platform/files.h"
#include "zentrak/model/IdentityFile.h"
#include "zentrak/model/JsonTransport.h"
#include "zentrak/model/Paths.h"
#include "zentrak/model/ServiceAddresses.h"
#include "zentrak/model/SignatureStrategy.h"
#include "zentrak/model/Text.h"
#include "zentrak/provider/SigningSession.h"
#include "zentrak/testing/TempRoot.h"
#include "zentrak/testing/TestCertificates.h"
#include "zentrak/testing/TestHttpsServer.h"

namespace {

namespace p11 = zentrak::provider::pkcs11;
using namespace zentrak;

// The number of keys, certificates and key references made for both listings; it also keeps
// serials and ids within one byte.
constexpr int kKeys = 100;
const std::string kSoftHsm = "/usr/lib/softhsm/libsofthsm2.so";

// Lowercase hex with two digits per byte: {3, 0x5A} gives "035a".
std::string hex(const std::vector<unsigned char>& bytes) {
    std::string text;
    char pair[3];
    for (unsigned char byte : bytes) {
        std::snprintf(pair, sizeof pair, "%02x", byte);
        text += pair;
    }
    return text;
}

// Runs the command through the shell with all output discarded; returns true only on exit status
// 0.
bool quietly(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// 100 RSA-2048 keys with certificates, made once.
struct Keys {
    std::vector<testing::KeyPtr> keys;
    std::vector<testing::X509Ptr> certificates;
};
const Keys& keys() {
    // Made once on the first call and shared, so the Zentrak root and the SoftHSM2 token hold the
    // same 100 keys and certificates and the two listings compare like with like.
    static const Keys made = [] {
        Keys k;
        const testing::TestAuthority authority("Autoridade de Bancada");
        for (int n = 0; n < kKeys; ++n) {
            k.keys.push_back(testing::generateRsaKey(2048));
            testing::CertificateSpec spec;
            spec.subject = {{"CN", "TITULAR " + std::to_string(n)}};
            // Serials run from 1 to 100, one per certificate, so no two certificates from this
            // authority share a serial.
            spec.serial = {static_cast<unsigned char>(n + 1)};
            k.certificates.push_back(authority.issue(spec, k.keys.back().get()));
        }
        return k;
    }();
    return made;
}

// A root whose identity holds the 100 keys on one phone, hierarchies fresh.
const std::string& zentrakRoot() {
    static const std::string root = [] {
        // ZENTRAK_ROOT moves to a zentrak subfolder of the current root for the rest of the
        // process; the configuration and identity paths below resolve under it.
        const std::string folder = std::string(std::getenv("ZENTRAK_ROOT")) + "/zentrak";
        ::setenv("ZENTRAK_ROOT", folder.c_str(), 1);
        testing::writeTextFile(model::applicationConfigPath(), "tarvium.url = https://tarvium.test/\n");
        // Addresses remembered earlier are forgotten, so serviceBaseUrl below reads the
        // configuration file just written.
        model::forgetServiceAddresses();
        model::Zentrak identity;
        model::PavistoInstallation installation;
        installation.TargetUrl = model::serviceBaseUrl();
        // An expiry of one day (86400 seconds) from now keeps the hierarchies fresh for the whole
        // run.
        installation.Hierarchies.Expires = static_cast<uint64_t>(std::time(nullptr)) + 86400;
        auto phone = std::make_shared<model::Device>();
        phone->Hash = u"telefone";
        // Each certificate becomes a key reference of the single phone, named chave-0 through
        // chave-99.
        for (int n = 0; n < kKeys; ++n) {
            phone->KeyReferences.emplace_back(phone.get(),
                                              varn::signer::Certificate(keys().certificates[n].get()),
                                              model::pavistoSignatureStrategy);
            phone->KeyReferences.back().KeyName = u"chave-" + model::toWide(std::to_string(n));
            phone->KeyReferences.back().ensureKeyId();
        }
        installation.Devices.devices.push_back(phone);
        identity.PavistoInstallations.push_back(std::move(installation));
        identity.setOwner();
        model::saveIdentityFile(identity);
        return folder;
    }();
    return root;
}

// A SoftHSM2 token with the same 100 keys and certificates.
const std::string& softHsmConfig() {
    static const std::string config = [] {
        // The token folder sits under HOME; SOFTHSM2_CONF points this process, and the commands it
        // starts through system, at this configuration.
        const std::string folder = std::string(std::getenv("HOME")) + "/softhsm";
        platform::makeFolders(folder + "/tokens", 0700);
        const std::string path = folder + "/softhsm2.conf";
        testing::writeTextFile(path,
                               "directories.tokendir = " + folder + "/tokens\nobjectstore.backend = file\n");
        ::setenv("SOFTHSM2_CONF", path.c_str(), 1);
        // Creates a token labelled bancada in a free slot, using the user PIN that
        // listObjectsSoftHsm logs in with.
        quietly("softhsm2-util --init-token --free --label bancada --so-pin 4321 --pin 1234");
        for (int n = 0; n < kKeys; ++n) {
            // Each id is the key's number followed by 0x5A (key 7 gets "075a"); giving the key and
            // its certificate the same id pairs them in the token.
            const std::string id = hex({static_cast<unsigned char>(n), 0x5A});
            // The same two files are overwritten for every key; each import reads them before the
            // next key is written.
            const std::string key = folder + "/key.pem", cert = folder + "/cert.der";
            testing::writeTextFile(key, testing::privateKeyPem(keys().keys[n].get()));
            const auto der = testing::toDer(keys().certificates[n].get());
            testing::writeTextFile(cert, std::string(der.begin(), der.end()));
            quietly("softhsm2-util --import " + key + " --token bancada --label chave" + std::to_string(n) +
                    " --id " + id + " --pin 1234");
            // The certificate is written as its own object, with the same id and label as the
            // imported key.
            quietly("pkcs11-tool --module " + kSoftHsm +
                    " --token-label bancada --login --pin 1234 --write-object " + cert +
                    " --type cert --id " + id + " --label chave" + std::to_string(n));
        }
        return path;
    }();
    return config;
}

void listObjectsZentrak(benchmark::State& state) {
    // Builds the identity on the first call, before the timed loop begins.
    zentrakRoot();
    // The module path is a string literal joined to the command by adjacent-literal concatenation,
    // and an empty PIN is given to --login.
    const std::string command =
        "pkcs11-tool --module " ZENTRAK_PROVIDER_LIBRARY " --login --pin '' --list-objects";
    for (auto _ : state) {
        if (!quietly(command)) state.SkipWithError("pkcs11-tool failed");
    }
}

void listObjectsSoftHsm(benchmark::State& state) {
    softHsmConfig();
    const std::string command =
        "pkcs11-tool --module " + kSoftHsm + " --token-label bancada --login --pin 1234 --list-objects";
    for (auto _ : state) {
        if (!quietly(command)) state.SkipWithError("pkcs11-tool failed");
    }
}

// The sandbox enrolled, the Lumora key's session approved once.
struct LumoraSigning {
    testing::TempRoot root;
    // Held by pointer and not deleted here, so the sandbox and its fake services last as long as
    // the shared LumoraSigning.
    provider::pkcs11::test::EnrolledSandbox* enrolled = nullptr;
    p11::Pkcs11Module module;
    CK_SESSION_HANDLE session = CK_INVALID_HANDLE;

    LumoraSigning() {
        enrolled = new provider::pkcs11::test::EnrolledSandbox();
        auto identity = model::loadIdentity();
        model::SessionResult opened;
        // Opens the session of the identity's second key reference, using the sandbox's Lumora PIN
        // and one-time password.
        provider::openPinOtpSession(*identity->keyReferences()[1], opened,
                                    {{u"pin", model::toWide(enrolled->credentials().at("lumora.pin"))},
                                     {u"otp", model::toWide(enrolled->credentials().at("lumora.otp"))}});
        // One module and one session with a single login, made here and reused by every benchmark
        // that signs or opens sessions.
        module.initialize();
        module.openSession(session);
        p11::login(module, session, 0);
        // Waits for the ROOT store to settle, so its setup is not measured by the first benchmark
        // that runs.
        zentrak::bench::letRootStoreSettle();  // the sandbox's services put their authorities there
    }
};
LumoraSigning& lumoraSigning() {
    // Created on the first call and kept for the whole process, so every benchmark shares one
    // sandbox, module and session.
    static LumoraSigning* signing = new LumoraSigning();
    return *signing;
}

bool signOnce(LumoraSigning& signing) {
    CK_MECHANISM mechanism{CKM_SHA256_RSA_PKCS, nullptr, 0};
    unsigned char data[] = "documento";
    unsigned char signature[256];
    // length goes in as the buffer's size and comes out as the signature's size.
    CK_ULONG length = sizeof signature;
    // Signs with the fixed object handle 950989 through the module's own functions, so no external
    // tool is involved.
    return p11::signInit(signing.module, signing.session, &mechanism, 950989) == CKR_OK &&
           p11::sign(signing.module, signing.session, data, sizeof data, signature, &length) == CKR_OK;
}

void signWithCachedLumoraToken(benchmark::State& state) {
    auto& signing = lumoraSigning();
    for (auto _ : state) {
        if (!signOnce(signing)) state.SkipWithError("C_Sign failed");
    }
}

// C_OpenSession with the identity's hierarchies fresh: the "network_requests" counter is what the
// fake services received meanwhile (expected 0).
void openSessionWhileHierarchiesAreFresh(benchmark::State& state) {
    auto& signing = lumoraSigning();
    auto& services = signing.enrolled->sandbox();
    // Both servers' logs are emptied first, so the counter set below counts only requests made
    // while the loop ran.
    services.tarvium().server().clearRequests();
    services.lumora().server().clearRequests();
    for (auto _ : state) {
        CK_SESSION_HANDLE session = CK_INVALID_HANDLE;
        // On failure the benchmark returns at once and the counter is never set.
        if (signing.module.openSession(session) != CKR_OK) return state.SkipWithError("C_OpenSession failed");
        signing.module.closeSession(session);
    }
    state.counters["network_requests"] = static_cast<double>(services.tarvium().server().requests().size() +
                                                             services.lumora().server().requests().size());
}

// The request C_Sign sent, sent again with libcurl (one handle, reused): each time with a request
// token made anew from its body and the installation key, as C_Sign's request carries it.
void curlSigningRequestReference(benchmark::State& state) {
    auto& signing = lumoraSigning();
    auto& lumora = signing.enrolled->sandbox().lumora();
    // Cleared first, so the request found after signOnce is the one that this signing sent.
    lumora.server().clearRequests();
    if (!signOnce(signing)) return state.SkipWithError("C_Sign failed");
    // This is the only path searched; if signing sent nothing there, the benchmark skips instead
    // of timing.
    const auto sent = lumora.server().requestsFor("/api/signature/requestHashSessionSignature");
    if (sent.empty()) return state.SkipWithError("no request recorded");
    const auto& request = sent.back();
    std::vector<std::string> headers;
    for (const auto& [name, value] : request.headers) {
        // Headers describing the connection, and Host and Content-Length, which libcurl sets
        // itself, are dropped; Authorization is rebuilt for every request below.
        if (name == "Host" || name == "Content-Length" || name == "REMOTE_ADDR" ||
            name.rfind("LOCAL_", 0) == 0 || name.rfind("REMOTE_", 0) == 0 ||
            strcasecmp(name.c_str(), "Authorization") == 0)
            continue;
        headers.push_back(name + ": " + value);
    }
    Json::Value body;
    std::string errors;
    const std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
    // The body is parsed because the request token is made from its JSON value rather than from
    // the raw text.
    if (!reader->parse(request.body.data(), request.body.data() + request.body.size(), &body, &errors))
        return state.SkipWithError("the recorded body is no JSON");
    const std::u16string installationKey = model::loadIdentity()->PrivateKeyReference;
    // Each call makes a new token over the same body with the installation key, so every timed
    // request pays the token's cost as C_Sign's request does.
    const auto withToken = [&] {
        auto lines = headers;
        lines.push_back("Authorization: Bearer " +
                        model::toNarrow(model::makeRequestToken(body, installationKey)));
        return lines;
    };
    // Checked once before timing: a token made this way must match the recorded Authorization
    // value, so the reference sends what C_Sign sent.
    if (withToken().back() != "Authorization: " + request.header("Authorization").value_or(""))
        return state.SkipWithError("the request token differs from C_Sign's");
    // Built with no headers and the recorded body; setHeaders supplies the headers, fresh token
    // included, on each iteration.
    zentrak::bench::CurlPost post(lumora.url(request.target), {}, request.body);
    for (auto _ : state) {
        post.setHeaders(withToken());
        if (!post.perform()) state.SkipWithError(("request failed: " + post.answer()).c_str());
    }
}

}  // namespace

// Every fixture is made on the first call of its benchmark, before its timed loop, so setup never
// counts in the measured times.
BENCHMARK(listObjectsZentrak)->Unit(benchmark::kMillisecond);
BENCHMARK(listObjectsSoftHsm)->Unit(benchmark::kMillisecond);
BENCHMARK(signWithCachedLumoraToken)->Unit(benchmark::kMillisecond);
BENCHMARK(curlSigningRequestReference)->Unit(benchmark::kMillisecond);
BENCHMARK(openSessionWhileHierarchiesAreFresh)->Unit(benchmark::kMicrosecond);
