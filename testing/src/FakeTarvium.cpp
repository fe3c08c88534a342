/*
 * Runs an in-process fake of a desktop signing service over a TestHttpsServer. Tests add phones
 * with RSA keys and issued certificates, and installations register public keys, either through
 * the create route or directly. Every request goes through Impl::handle under one mutex. handle
 * records a TarviumCall and uses a matching scripted fault if there is one. Otherwise it
 * dispatches to answerPlain (create and the hierarchy catalogue) or answerSigned (per-installation
 * routes whose envelopes are verified against the installation's key), then applies any delay and
 * hold. A phone's configured answer only decides an authorization or push once that request has
 * been polled more times than the configured count.
 */
#include "zentrak/testing/FakeTarvium.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <stdexcept>
#include <utility>

#include "FakeServiceSupport.h"
#include "ScriptedFaults.h"
#include "zentrak/testing/RequestSignatures.h"

namespace zentrak::testing {

using namespace fake;

namespace {

// These path suffixes follow desktopPath. The two without a trailing slash are fixed routes; the
// others get an installation code appended when that installation is registered.
const char* const kCreate = "/create";
const char* const kListHierarchies = "/listHierarchies";
const char* const kListCertificates = "/listCertificates/";
const char* const kRequestAuthorization = "/requestAuthorization/";
const char* const kIsAuthorized = "/isAuthorized/";
const char* const kMaintenanceDevices = "/maintenanceDevices/";
const char* const kCancelAuthorization = "/cancelAuthorization/";
const char* const kPush = "/push/";
const char* const kIsDone = "/isDone/";

const std::vector<std::string>& signedEndpoints() {
    // Each route in this list expects a signed envelope and is added once per installation. create
    // and listHierarchies are absent because they are answered without signatures.
    static const std::vector<std::string> endpoints = {kListCertificates,
                                                       kRequestAuthorization,
                                                       kIsAuthorized,
                                                       kMaintenanceDevices,
                                                       kCancelAuthorization,
                                                       kPush,
                                                       kIsDone};
    return endpoints;
}

Json::Value refused(const std::string& text) {
    // A refusal carries the string "false", matching the string "true" in success answers. Callers
    // still send it with HTTP status 200.
    Json::Value answer;
    answer["status"] = "false";
    answer["message"] = text;
    return answer;
}

size_t digestLength(const std::string& algorithm) {
    // Names are matched exactly and in upper case. Any other name gives 0, which no accepted hash
    // can equal because push refuses empty hashes first, so push refuses unknown names.
    if (algorithm == "SHA1") return 20;
    if (algorithm == "SHA256") return 32;
    if (algorithm == "SHA384") return 48;
    if (algorithm == "SHA512") return 64;
    return 0;
}

Json::Value defaultHierarchies() {
    // This is the catalogue listHierarchies serves until setHierarchies replaces it: CPF with an
    // eleven-digit validator and CNPJ with a fourteen-digit one.
    return *parseJson(R"json([
        {"displayName": "Pessoa física (CPF)", "code": "CPF",
         "fields": [{"mask": "999.999.999-99", "regexValidator": "^[0-9]{11}$"}]},
        {"displayName": "Pessoa jurídica (CNPJ)", "code": "CNPJ",
         "fields": [{"mask": "99.999.999/9999-99", "regexValidator": "^[0-9]{14}$"}]}
    ])json");
}

Json::Value defaultFutureVersion() {
    // This object is sent as futureVersion next to the catalogue.
    return *parseJson(R"({"availableSince": "01/12/2026", "versionString": "2.1.4.3"})");
}

}  // namespace

// Holds all state of one fake service, owned through a shared_ptr in FakeTarvium. Route handlers
// reach it through raw pointers, so the server has to stop before Impl is destroyed.
struct FakeTarvium::Impl {
    struct Phone {
        // Test-side settings for each phone: the authorization and signing answers, how many polls
        // each waits before deciding, and whether requestAuthorization treats the phone as
        // reachable.
        FakePhone data;
        PhoneAnswer authorization = PhoneAnswer::Approve;
        // For example, 2 means the first two isAuthorized polls stay pending and the third one
        // decides.
        int authorizationPolls = 0;
        PhoneAnswer signing = PhoneAnswer::Approve;
        int signingPolls = 0;
        bool reachable = true;
    };
    enum class Decision { Pending, Approved, Refused };
    struct AuthorizationRequest {
        // One entry per accepted requestAuthorization. Operation "A" links the device when
        // approved; "M" allows exactly one maintenance call.
        std::string desktopRequestCode;
        std::string installationCode;
        std::string deviceCode;
        std::string operation;
        std::string identityType;
        std::string identityCode;
        int polls = 0;
        Decision decision = Decision::Pending;
        bool used = false;  // a maintenance was done with it
    };
    struct PushRequest {
        // One entry per accepted push. The hash, signature and poll count are kept in data, which
        // pushes() copies out.
        FakePush data;
        Decision decision = Decision::Pending;
    };

    Options options;
    std::string desktopPath;  // baseName + "/desktop"
    uint16_t port = 0;
    // Taken from the server at construction. signedAnswer and envelope sign answers with it.
    EVP_PKEY* serverKey = nullptr;
    TestAuthority authority{"Tarvium Test Phone CA"};

    // The mutex is mutable so that const accessors can lock it.
    mutable std::mutex mutex;
    std::vector<Phone> phones;
    std::vector<FakeInstallation> installations;
    std::vector<AuthorizationRequest> authorizations;
    std::vector<PushRequest> pushes;
    Json::Value hierarchies = defaultHierarchies();
    Json::Value futureVersion = defaultFutureVersion();
    // Compared by exact string equality with If-Modified-Since.
    std::string hierarchiesLastModified;
    // A negative value leaves the Cache-Control header out.
    int64_t hierarchyMaxAge = 3600;
    // Feeds nextDate. Each change that stamps a date advances it by one second, so successive
    // stamps never repeat.
    long revision = 0;
    ScriptedFaults<TarviumFault> faults;
    // delays and holds are keyed by the endpoint suffix, for example "/push/", so they apply to
    // every installation's route of that kind.
    std::map<std::string, std::chrono::milliseconds> delays;
    std::map<std::string, std::function<bool()>> holds;
    std::vector<TarviumCall> calls;

    // Last: destroyed first, while the state its handlers use still exists.
    std::unique_ptr<TestHttpsServer> server;

    std::string nextDate() { return httpDate(++revision); }

    Phone* findPhone(const std::string& deviceCode) {
        for (Phone& phone : phones)
            if (phone.data.deviceCode == deviceCode) return &phone;
        return nullptr;
    }

    FakeInstallation* findInstallation(const std::string& code) {
        for (FakeInstallation& installation : installations)
            if (installation.installationCode == code) return &installation;
        return nullptr;
    }

    void link(FakeInstallation& installation, const std::string& deviceCode) {
        // A repeated link does nothing and keeps the date, so a client's cached listCertificates
        // answer stays valid.
        auto& linked = installation.linkedDevices;
        if (std::find(linked.begin(), linked.end(), deviceCode) != linked.end()) return;
        linked.push_back(deviceCode);
        installation.devicesLastModified = nextDate();
    }

    void unlink(FakeInstallation& installation, const std::string& deviceCode) {
        // Unlinking a device that is not linked also leaves the date unchanged.
        auto& linked = installation.linkedDevices;
        auto found = std::find(linked.begin(), linked.end(), deviceCode);
        if (found == linked.end()) return;
        linked.erase(found);
        installation.devicesLastModified = nextDate();
    }

    CannedResponse signedAnswer(const Json::Value& content, int status = 200) const {
        // The content is written as compact JSON and then wrapped by makeEnvelope with the server
        // key.
        return CannedResponse::json(makeEnvelope(writeJson(content), serverKey), status);
    }

    // Called with the mutex held.
    std::string registerInstallation(const std::string& publicKeyPem, const Json::Value& body) {
        FakeInstallation installation;
        // The code is 16 random bytes, which is 32 hex characters. Missing body fields become
        // empty strings through asString.
        installation.installationCode = randomHex(16);
        installation.publicKeyPem = publicKeyPem;
        installation.installationName = body["installationName"].asString();
        installation.operatingSystem = body["operationalSystem"].asString();
        installation.userName = body["userName"].asString();
        installation.domainName = body["domainName"].asString();
        installation.devicesLastModified = nextDate();
        installations.push_back(installation);
        // server is null after close(). The installation is then stored but gets no routes.
        if (server) {
            server->registerPublicKey(publicKeyPem);
            // Adds one route per signed endpoint, for example desktopPath + "/push/" + code.
            // endpoint and code are captured by value, so each route keeps its own suffix.
            for (const std::string& endpoint : signedEndpoints()) {
                const std::string code = installation.installationCode;
                server->route(desktopPath + endpoint + code,
                              [this, endpoint, code](const RecordedRequest& request) {
                                  return handle(endpoint, code, request);
                              });
            }
        }
        return installation.installationCode;
    }

    CannedResponse handle(const std::string& endpoint, const std::string& code,
                          const RecordedRequest& request) {
        // The lock covers the whole request, including any signing, so requests are answered one
        // at a time. For signed endpoints, the recorded content is the envelope's contentData
        // string, or empty when the body is not a JSON object.
        std::lock_guard<std::mutex> lock(mutex);
        TarviumCall call;
        call.endpoint = endpoint;
        call.installationCode = code;
        call.ifModifiedSince = request.header("If-Modified-Since").value_or("");
        call.content = request.body;
        const bool isSigned = endpoint != kCreate && endpoint != kListHierarchies;
        if (isSigned) {
            const auto envelope = parseJson(request.body);
            call.content = envelope && envelope->isObject() ? (*envelope)["contentData"].asString() : "";
        }

        CannedResponse response;
        const auto accepts = [&call](const TarviumFault& fault) {
            // A fault without a when predicate matches any content.
            return !fault.when || fault.when(call.content);
        };
        if (auto fault = faults.take(endpoint, accepts)) {
            // A fault's canned response replaces the whole answer. Delays and holds are not
            // applied to it.
            response = std::move(*fault);
        } else {
            try {
                // Exceptions thrown while answering, such as a signing failure in isDone, become
                // 500 message responses and are still recorded.
                response = isSigned ? answerSigned(endpoint, code, request, call)
                                    : answerPlain(endpoint, request, call);
            } catch (const std::exception& error) {
                response = messageResponse(500, error.what());
            }
            const auto delay = delays.find(endpoint);
            if (delay != delays.end()) response.delay = delay->second;
            const auto hold = holds.find(endpoint);
            if (hold != holds.end()) response.heldUntil = hold->second;
        }
        // The status is recorded for both faults and normal answers.
        call.status = response.status;
        calls.push_back(call);
        return response;
    }

    CannedResponse answerPlain(const std::string& endpoint, const RecordedRequest& request,
                               const TarviumCall& call) {
        if (endpoint == kCreate) {
            const auto body = parseJson(request.body);
            // Malformed JSON gets HTTP 400. A bad or non-string key gets HTTP 200 with a refusal.
            if (!body || !body->isObject()) return messageResponse(400, "Requisição inválida.");
            const Json::Value& key = (*body)["publicKey"];
            if (!key.isString() || !validPublicKey(key.asString())) {
                return jsonResponse(refused("Chave pública inválida."));
            }
            Json::Value answer;
            answer["status"] = "true";
            answer["installationCode"] = registerInstallation(key.asString(), *body);
            return jsonResponse(answer);
        }
        // The hierarchy catalogue.
        CannedResponse response;
        // The header is added before the 304 check, so both 304 and 200 answers carry it.
        if (hierarchyMaxAge >= 0)
            response.headers.emplace_back("Cache-Control",
                                          "public, max-age=" + std::to_string(hierarchyMaxAge));
        // An empty header never matches, so a first request always gets the full catalogue. The
        // 304 answer has no body.
        if (!call.ifModifiedSince.empty() && call.ifModifiedSince == hierarchiesLastModified) {
            response.status = 304;
            return response;
        }
        Json::Value answer;
        answer["status"] = true;
        answer["hierarchies"] = hierarchies;
        answer["futureVersion"] = futureVersion;
        response.status = 200;
        response.body = writeJson(answer);
        response.headers.emplace_back("Last-Modified", hierarchiesLastModified);
        return response;
    }

    CannedResponse answerSigned(const std::string& endpoint, const std::string& code,
                                const RecordedRequest& request, TarviumCall& call) {
        // Checks run in this order: an unknown installation gives 404, a bad signature gives 403,
        // and content that is not an object gives 400.
        FakeInstallation* installation = findInstallation(code);
        if (!installation) return messageResponse(404, "Instalação não encontrada.");
        if (!verifiedEnvelopeContent(request.body, installation->publicKeyPem))
            return messageResponse(403, "Assinatura inválida.");
        // This flag is set only after verification, so a 404 or 403 call records it unchanged.
        call.signatureValid = true;
        const auto content = parseJson(call.content);
        if (!content || !content->isObject()) return messageResponse(400, "Requisição inválida.");
        const Json::Value& body = *content;

        if (endpoint == kListCertificates) return listCertificates(*installation, call);
        if (endpoint == kRequestAuthorization) {
            // This one route serves two requests: with tipooperacao it creates an authorization,
            // and without it it lists the identity's devices.
            return body.isMember("tipooperacao") ? requestAuthorization(*installation, body)
                                                 : listDevices(*installation, body);
        }
        if (endpoint == kIsAuthorized) return isAuthorized(*installation, body);
        if (endpoint == kMaintenanceDevices) return maintenance(*installation, body);
        if (endpoint == kCancelAuthorization) return cancel(*installation, body);
        if (endpoint == kPush) return push(*installation, body);
        // Only signed endpoints have per-installation routes, so the remaining case is isDone.
        return isDone(*installation, body);
    }

    CannedResponse listCertificates(const FakeInstallation& installation, const TarviumCall& call) {
        // link and unlink change devicesLastModified, so a client holding the old date gets the
        // fresh list after any change.
        if (!call.ifModifiedSince.empty() && call.ifModifiedSince == installation.devicesLastModified) {
            CannedResponse response;
            response.status = 304;
            return response;
        }
        Json::Value list(Json::arrayValue);
        for (const std::string& deviceCode : installation.linkedDevices) {
            const Phone* phone = findPhone(deviceCode);
            // Linked codes that have no phone entry are skipped.
            if (!phone) continue;
            Json::Value device;
            device["deviceCode"] = phone->data.deviceCode;
            device["deviceName"] = phone->data.deviceName;
            device["certificates"] = Json::Value(Json::arrayValue);
            for (const FakePhoneKey& key : phone->data.keys) {
                const auto der = toDer(key.certificate.get());
                Json::Value certificate;
                // Each certificate is sent as base64 of its DER bytes, together with its key name.
                certificate["base64"] = base64Encode(std::string(der.begin(), der.end()));
                certificate["keyName"] = key.keyName;
                device["certificates"].append(certificate);
            }
            list.append(device);
        }
        CannedResponse response = signedAnswer(list);
        response.headers.emplace_back("Last-Modified", installation.devicesLastModified);
        return response;
    }

    static bool sameIdentity(const Phone& phone, const Json::Value& body) {
        // A removed phone never matches, so after maintenance it is hidden from listing,
        // authorization and later maintenance.
        return !phone.data.removed && phone.data.identityType == body["identityType"].asString() &&
               phone.data.identityCode == body["identityCode"].asString();
    }

    CannedResponse listDevices(const FakeInstallation& installation, const Json::Value& body) {
        Json::Value devices(Json::arrayValue);
        for (const Phone& phone : phones) {
            if (!sameIdentity(phone, body)) continue;
            const auto& linked = installation.linkedDevices;
            Json::Value device;
            device["deviceName"] = phone.data.deviceName;
            device["deviceCode"] = phone.data.deviceCode;
            // alreadyExist tells whether the phone is already linked to the calling installation.
            device["alreadyExist"] =
                std::find(linked.begin(), linked.end(), phone.data.deviceCode) != linked.end();
            devices.append(device);
        }
        // When no phone matches, the answer is a signed refusal instead of an empty list.
        if (devices.empty())
            return signedAnswer(refused("Nenhum dispositivo encontrado para esta identidade."));
        Json::Value answer;
        answer["status"] = "true";
        answer["devices"] = devices;
        return signedAnswer(answer);
    }

    CannedResponse requestAuthorization(const FakeInstallation& installation, const Json::Value& body) {
        const std::string operation = body["tipooperacao"].asString();
        // Only "A" and "M" are accepted, and exactly one device code string must be given.
        if (operation != "A" && operation != "M") return signedAnswer(refused("Operação desconhecida."));
        const Json::Value& devices = body["devices"];
        if (!devices.isArray() || devices.size() != 1 || !devices[0].isString())
            return signedAnswer(refused("Informe um dispositivo."));
        const Phone* phone = findPhone(devices[0].asString());
        // The phone must exist, match the stated identity and be reachable. An unreachable phone
        // is refused here only, so requests made earlier keep going.
        if (!phone || !sameIdentity(*phone, body) || !phone->reachable)
            return signedAnswer(refused("Dispositivo indisponível."));
        AuthorizationRequest request;
        // The request code is 12 random bytes, which is 24 hex characters.
        request.desktopRequestCode = randomHex(12);
        request.installationCode = installation.installationCode;
        request.deviceCode = phone->data.deviceCode;
        request.operation = operation;
        request.identityType = body["identityType"].asString();
        request.identityCode = body["identityCode"].asString();
        authorizations.push_back(request);
        Json::Value answer;
        answer["status"] = "true";
        answer["desktopRequestCode"] = request.desktopRequestCode;
        return signedAnswer(answer);
    }

    AuthorizationRequest* findAuthorization(const FakeInstallation& installation, const std::string& code) {
        // The lookup is scoped to the installation, so another installation's request code is not
        // found.
        for (AuthorizationRequest& request : authorizations)
            if (request.desktopRequestCode == code &&
                request.installationCode == installation.installationCode)
                return &request;
        return nullptr;
    }

    CannedResponse isAuthorized(FakeInstallation& installation, const Json::Value& body) {
        AuthorizationRequest* request =
            findAuthorization(installation, body["desktopRequestCode"].asString());
        if (!request) return messageResponse(404, "Solicitação não encontrada.");
        const Phone* phone = findPhone(request->deviceCode);
        // Every poll counts. With authorizationPolls 2, polls 1 and 2 stay pending and poll 3
        // decides. Ignore leaves the request pending however many polls follow.
        ++request->polls;
        if (request->decision == Decision::Pending && phone && phone->authorization != PhoneAnswer::Ignore &&
            request->polls > phone->authorizationPolls) {
            // Once made, the decision is kept, so later changes to the phone's answer do not
            // affect this request.
            request->decision =
                phone->authorization == PhoneAnswer::Approve ? Decision::Approved : Decision::Refused;
            if (request->decision == Decision::Approved && request->operation == "A")
                link(installation, request->deviceCode);
        }
        Json::Value answer;
        answer["status"] = "true";
        if (request->decision == Decision::Pending) {
            // While the decision is pending, isAuthorized is sent as JSON null.
            answer["isAuthorized"] = Json::Value();
        } else {
            answer["isAuthorized"] = request->decision == Decision::Approved;
        }
        return signedAnswer(answer);
    }

    CannedResponse maintenance(FakeInstallation& installation, const Json::Value& body) {
        AuthorizationRequest* request =
            findAuthorization(installation, body["desktopRequestCode"].asString());
        // Maintenance needs an approved "M" request that has not been used yet, with the same
        // identity and a devices array.
        if (!request || request->operation != "M" || request->decision != Decision::Approved ||
            request->used || request->identityType != body["identityType"].asString() ||
            request->identityCode != body["identityCode"].asString() || !body["devices"].isArray()) {
            return signedAnswer(refused("Manutenção não autorizada."));
        }
        // The request is marked used before the loop, so it counts as spent even when no listed
        // device matches.
        request->used = true;
        for (const Json::Value& code : body["devices"]) {
            Phone* phone = findPhone(code.asString());
            if (!phone || !sameIdentity(*phone, body)) continue;
            // Each matching phone is flagged removed and unlinked from every installation. This
            // updates each affected installation's devicesLastModified.
            phone->data.removed = true;
            for (FakeInstallation& any : installations) unlink(any, phone->data.deviceCode);
        }
        Json::Value answer;
        answer["status"] = "true";
        return signedAnswer(answer);
    }

    CannedResponse cancel(FakeInstallation& installation, const Json::Value& body) {
        // Only this installation's link is dropped. The phone stays registered and linked
        // elsewhere.
        const std::string deviceCode = body["deviceCode"].asString();
        const auto& linked = installation.linkedDevices;
        if (std::find(linked.begin(), linked.end(), deviceCode) == linked.end())
            return signedAnswer(refused("Dispositivo não vinculado a esta instalação."));
        unlink(installation, deviceCode);
        Json::Value answer;
        answer["status"] = "true";
        return signedAnswer(answer);
    }

    CannedResponse push(const FakeInstallation& installation, const Json::Value& body) {
        const std::string keyName = body["keyName"].asString();
        const std::string algorithm = body["hashAlgorithm"].asString();
        const auto hash = base64Decode(body["hashContent"].asString());
        // Undecodable or empty hashes are refused. An empty algorithm skips the length check, and
        // the bytes are later signed as they stand.
        if (!hash || hash->empty()) return signedAnswer(refused("Hash inválido."));
        if (!algorithm.empty() && digestLength(algorithm) != hash->size())
            return signedAnswer(refused("Algoritmo de hash não suportado."));
        // The first linked device that has a key with this name gets the push, and only one push
        // is created.
        for (const std::string& deviceCode : installation.linkedDevices) {
            const Phone* phone = findPhone(deviceCode);
            if (!phone) continue;
            for (const FakePhoneKey& key : phone->data.keys) {
                if (key.keyName != keyName) continue;
                PushRequest request;
                request.data.requestCode = randomHex(12);
                request.data.installationCode = installation.installationCode;
                request.data.deviceCode = deviceCode;
                request.data.keyName = keyName;
                request.data.hashAlgorithm = algorithm;
                request.data.hash = *hash;
                pushes.push_back(request);
                Json::Value answer;
                answer["status"] = "true";
                answer["requestCode"] = request.data.requestCode;
                return signedAnswer(answer);
            }
        }
        return signedAnswer(refused("Chave não encontrada."));
    }

    CannedResponse isDone(const FakeInstallation& installation, const Json::Value& body) {
        const std::string code = body["requestCode"].asString();
        PushRequest* request = nullptr;
        // The scan has no early exit, so the last matching push is the one used.
        for (PushRequest& candidate : pushes)
            if (candidate.data.requestCode == code &&
                candidate.data.installationCode == installation.installationCode)
                request = &candidate;
        if (!request) return messageResponse(404, "Solicitação não encontrada.");
        // Polls count the same way as in isAuthorized, this time against signingPolls.
        ++request->data.polls;
        const Phone* phone = findPhone(request->data.deviceCode);
        if (request->decision == Decision::Pending && phone && phone->signing != PhoneAnswer::Ignore &&
            request->data.polls > phone->signingPolls) {
            if (phone->signing == PhoneAnswer::Approve) {
                // Signs with each key of this name on the phone and keeps the last signature. A
                // signing failure throws, and handle turns it into a 500.
                for (const FakePhoneKey& key : phone->data.keys) {
                    if (key.keyName != request->data.keyName) continue;
                    const auto signature =
                        signHash(key.key.get(), request->data.hashAlgorithm, request->data.hash);
                    if (!signature) throw std::runtime_error("EVP_PKEY_sign failed");
                    request->data.signature = *signature;
                }
                request->decision = Decision::Approved;
            } else {
                request->decision = Decision::Refused;
            }
        }
        Json::Value answer;
        if (request->decision == Decision::Pending) {
            // A pending push is answered with only status "false" and no hashArray.
            answer["status"] = "false";
            return signedAnswer(answer);
        }
        Json::Value element;
        if (request->decision == Decision::Approved) {
            element["status"] = "true";
            element["signedHash"] = base64Encode(request->data.signature);
        } else {
            element["status"] = "false";
            element["message"] = "Assinatura recusada no dispositivo.";
        }
        // A decided push gets status "true" and a one-element hashArray. The element's own status
        // tells approval or refusal, and the stored signature is sent again on every later poll.
        answer["status"] = "true";
        answer["hashArray"] = Json::Value(Json::arrayValue);
        answer["hashArray"].append(element);
        return signedAnswer(answer);
    }
};

FakeTarvium::FakeTarvium() : FakeTarvium(Options{}) {}

// The catalogue date is stamped before the server starts. At first only create and listHierarchies
// have routes; signed routes appear as installations register.
FakeTarvium::FakeTarvium(Options options) : impl_(std::make_shared<Impl>()) {
    Impl& impl = *impl_;
    impl.options = options;
    impl.desktopPath = options.baseName + "/desktop";
    impl.hierarchiesLastModified = impl.nextDate();
    impl.server = std::make_unique<TestHttpsServer>(options.server);
    impl.port = impl.server->port();
    impl.serverKey = impl.server->serverKey();
    Impl* self = impl_.get();
    // Each char pointer is copied into a string, so the lambda owns its endpoint text.
    for (const std::string endpoint : {kCreate, kListHierarchies}) {
        impl.server->route(impl.desktopPath + endpoint, [self, endpoint](const RecordedRequest& request) {
            return self->handle(endpoint, "", request);
        });
    }
}

FakeTarvium::~FakeTarvium() {
    // Stops the server before impl_ is released, so no handler runs on freed state.
    close();
}

uint16_t FakeTarvium::port() const {
    return impl_->port;
}

std::string FakeTarvium::url() const {
    return std::string(impl_->options.server.tls ? "https" : "http") +
           "://127.0.0.1:" + std::to_string(impl_->port) + "/";
}

const std::string& FakeTarvium::baseName() const {
    return impl_->options.baseName;
}

std::string FakeTarvium::serviceBaseUrl() const {
    const std::string address = url();
    return address.substr(0, address.size() - 1) + impl_->desktopPath;
}

std::string FakeTarvium::settingsText() const {
    // Gives two newline-terminated key = value lines: the service URL and the base name.
    return "tarvium.url = " + url() + "\ntarvium.base.name = " + baseName() + "\n";
}

void FakeTarvium::setHierarchies(const Json::Value& hierarchies, const Json::Value& futureVersion) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->hierarchies = hierarchies;
    impl_->futureVersion = futureVersion;
    // The new date makes an earlier Last-Modified stale, so the next conditional request gets a
    // 200 with the new catalogue.
    impl_->hierarchiesLastModified = impl_->nextDate();
}

void FakeTarvium::setHierarchyMaxAge(int64_t seconds) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->hierarchyMaxAge = seconds;
}

std::string FakeTarvium::hierarchiesLastModified() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->hierarchiesLastModified;
}

FakePhone FakeTarvium::addPhone(const FakePhoneSpec& spec) {
    Impl::Phone phone;
    // A generated device code is 20 random bytes, which is 40 hex characters. Key names join the
    // device code's first 8 characters and 16 random hex characters.
    phone.data.deviceCode = spec.deviceCode.empty() ? randomHex(20) : spec.deviceCode;
    phone.data.deviceName = spec.deviceName;
    phone.data.identityType = spec.identityType;
    phone.data.identityCode = spec.identityCode;
    for (int i = 0; i < spec.keys; ++i) {
        FakePhoneKey key;
        key.keyName = phone.data.deviceCode.substr(0, 8) + "-" + randomHex(8);
        key.key = generateRsaKey(spec.keyBits);
        CertificateSpec certificate = holderCertificateSpec(spec.holderName, spec.identityCode);
        certificate.serial[0] |= 0x01;  // never a zero serial
        // Key generation and issuing happen before the mutex is taken. Only the duplicate check
        // and the insert run under it.
        key.certificate = impl_->authority.issue(certificate, key.key.get());
        phone.data.keys.push_back(std::move(key));
    }
    std::lock_guard<std::mutex> lock(impl_->mutex);
    // A duplicate device code throws, and nothing is stored.
    if (impl_->findPhone(phone.data.deviceCode))
        throw std::invalid_argument("phone already there: " + spec.deviceCode);
    impl_->phones.push_back(phone);
    return phone.data;
}

void FakeTarvium::setAuthorizationAnswer(const std::string& deviceCode, PhoneAnswer answer, int pollsBefore) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    Impl::Phone* phone = impl_->findPhone(deviceCode);
    if (!phone) throw std::invalid_argument("no phone " + deviceCode);
    phone->authorization = answer;
    // A new answer only affects requests that are still pending. Ones already decided keep their
    // result.
    phone->authorizationPolls = pollsBefore;
}

void FakeTarvium::setSigningAnswer(const std::string& deviceCode, PhoneAnswer answer, int pollsBefore) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    Impl::Phone* phone = impl_->findPhone(deviceCode);
    if (!phone) throw std::invalid_argument("no phone " + deviceCode);
    phone->signing = answer;
    phone->signingPolls = pollsBefore;
}

void FakeTarvium::setReachable(const std::string& deviceCode, bool reachable) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    Impl::Phone* phone = impl_->findPhone(deviceCode);
    if (!phone) throw std::invalid_argument("no phone " + deviceCode);
    phone->reachable = reachable;
}

std::vector<FakePhone> FakeTarvium::phones() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    std::vector<FakePhone> copies;
    // The returned phones are copies of each phone's data, without the test-side answer settings.
    for (const Impl::Phone& phone : impl_->phones) copies.push_back(phone.data);
    return copies;
}

std::optional<FakePhone> FakeTarvium::phone(const std::string& deviceCode) const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    const Impl::Phone* phone = impl_->findPhone(deviceCode);
    if (!phone) return std::nullopt;
    return phone->data;
}

const TestAuthority& FakeTarvium::phoneAuthority() const {
    return impl_->authority;
}

std::string FakeTarvium::addInstallation(const std::string& publicKeyPem) {
    // The key is checked before locking. The installation is registered with an empty body, so its
    // name, system, user and domain are empty.
    if (!validPublicKey(publicKeyPem)) throw std::invalid_argument("not a public key");
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->registerInstallation(publicKeyPem, Json::Value(Json::objectValue));
}

void FakeTarvium::linkPhone(const std::string& installationCode, const std::string& deviceCode) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    FakeInstallation* installation = impl_->findInstallation(installationCode);
    if (!installation || !impl_->findPhone(deviceCode))
        throw std::invalid_argument("no such installation or phone");
    // Links the phone directly, without an authorization request. A repeated link does nothing.
    impl_->link(*installation, deviceCode);
}

std::vector<FakeInstallation> FakeTarvium::installations() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->installations;
}

std::optional<FakeInstallation> FakeTarvium::installation(const std::string& installationCode) const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    const FakeInstallation* installation = impl_->findInstallation(installationCode);
    if (!installation) return std::nullopt;
    return *installation;
}

std::vector<FakePush> FakeTarvium::pushes() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    std::vector<FakePush> copies;
    for (const Impl::PushRequest& push : impl_->pushes) copies.push_back(push.data);
    return copies;
}

std::vector<TarviumCall> FakeTarvium::calls() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->calls;
}

std::vector<TarviumCall> FakeTarvium::callsTo(const std::string& endpoint) const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    std::vector<TarviumCall> matching;
    // endpoint is a suffix such as "/push/", and it matches calls from every installation.
    for (const TarviumCall& call : impl_->calls)
        if (call.endpoint == endpoint) matching.push_back(call);
    return matching;
}

void FakeTarvium::addFault(TarviumFault fault) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->faults.add(std::move(fault));
}

void FakeTarvium::failNext(const std::string& endpoint, int status, const std::string& body) {
    // The fault has no when predicate, so it matches the next call to that endpoint. body is sent
    // as given with the given status.
    addFault(TarviumFault{endpoint, CannedResponse::json(body, status)});
}

void FakeTarvium::clearFaults() {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->faults.clear();
}

void FakeTarvium::setDelay(const std::string& endpoint, std::chrono::milliseconds delay) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->delays[endpoint] = delay;
}

void FakeTarvium::holdAnswers(const std::string& endpoint, std::function<bool()> until) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    // The predicate is copied into each normal answer's heldUntil for that endpoint. Faulted
    // answers do not get it.
    impl_->holds[endpoint] = std::move(until);
}

CannedResponse FakeTarvium::envelope(const std::string& content, int status) const {
    // Lets tests build fault responses signed with the same server key as real answers.
    return CannedResponse::json(makeEnvelope(content, impl_->serverKey), status);
}

void FakeTarvium::close() {
    std::unique_ptr<TestHttpsServer> closing;
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        // The server is moved out under the lock and destroyed after it is released, because
        // running handlers need the lock. A second call moves a null pointer and does nothing.
        closing = std::move(impl_->server);
    }
    closing.reset();  // outside the lock: its handlers take it
}

TestHttpsServer& FakeTarvium::server() {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    // Throws once close() has run. The returned reference is only valid until close.
    if (!impl_->server) throw std::logic_error("the fake Tarvium service is closed");
    return *impl_->server;
}

}  // namespace zentrak::testing
