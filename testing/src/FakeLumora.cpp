/*
 * A fake of the remote signing service on a TestHttpsServer: login, desktop registration, phone
 * status, wallet, wallet invalidation, session opening and hash signing. Users, keys, desktops and
 * sessions live in Impl under one mutex. Every request goes through Impl::handle, which logs a
 * call and then either returns a queued fault or has answer build the reply and adds any
 * configured delay. Login, session and sign get fixed routes in the constructor; paths carrying
 * ids are routed later, registration in addUser and the three desktop paths in registerDesktop.
 * The test-facing methods read or change the same state under the mutex, and close ends the server
 * before Impl goes.
 */
#include "zentrak/testing/FakeLumora.h"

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

// Paths with no id in them, routed once in the constructor.
const char* const kLoginPath = "/api/manager/usuarios/login/usrsenha";
const char* const kSessionPath = "/api/signature/tokensessao";
const char* const kSignPath = "/api/signature/requestHashSessionSignature";
const char* const kAuthorityName = "Lumora Test CA";

// For example, user 1001 in organization 501 posts to
// /api/manager/zentrak/usuario/1001/organizacao/501.
std::string registerPath(const std::string& userId, const std::string& organizationId) {
    return "/api/manager/zentrak/usuario/" + userId + "/organizacao/" + organizationId;
}

// Only the three per-desktop endpoints have a path here; any other endpoint throws logic_error.
std::string desktopPath(const std::string& desktopCode, LumoraEndpoint endpoint) {
    const std::string base = "/api/manager/zentrak/" + desktopCode;
    switch (endpoint) {
        case LumoraEndpoint::PhoneStatus:
            return base + "/statusCelular";
        case LumoraEndpoint::Wallet:
            return base + "/carteira";
        case LumoraEndpoint::InvalidateWallet:
            return base + "/carteira/invalida";
        default:
            throw std::logic_error("not a desktop endpoint");
    }
}

// Empty text counts as not all digits, so an empty id stays a string.
bool allDigits(const std::string& text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Numeric identifiers go out as JSON numbers, as the service sends them.
Json::Value identifier(const std::string& text) {
    // Below 18 digits the value always fits an Int64 (at most seventeen nines), so stoll cannot
    // overflow. "1001" goes out as 1001, while an 18-digit id or one with letters goes out as a
    // string. Leading zeros are lost: "007" becomes 7.
    return allDigits(text) && text.size() < 18 ? Json::Value(Json::Int64(std::stoll(text)))
                                               : Json::Value(text);
}

// Gives "" when the body is not an object or the member is missing or not a string, so handlers
// compare against "" instead of failing.
std::string text(const Json::Value& body, const char* name) {
    return body.isObject() && body[name].isString() ? body[name].asString() : std::string();
}

// One authority for every fake of the process: making its key takes a while.
const TestAuthority& lumoraAuthority() {
    static const TestAuthority authority(kAuthorityName);
    return authority;
}

// The refusal shape inside a 200 answer: status false plus a message. messageResponse is used
// where an HTTP error status is wanted instead.
Json::Value refused(const std::string& message) {
    Json::Value answer(Json::objectValue);
    answer["status"] = false;
    answer["message"] = message;
    return answer;
}

}  // namespace

struct FakeLumora::Impl {
    // A user's public data plus what only the fake needs: the password login checks, the holder
    // fields every new certificate uses, and the scripted push answer, given as a delay or as a
    // predicate.
    struct User {
        FakeLumoraUser data;
        std::string password;
        bool hasPushCode = true;
        std::string holderName;
        std::string identityCode;
        PushAnswer push = PushAnswer::Approve;
        std::chrono::milliseconds pushDelay{0};
        std::function<bool()> pushWhen;
    };

    TestHttpsServer::Options options;
    uint16_t port = 0;
    // Shared by every fake in the process, so all issued certificates chain to the same CA.
    const TestAuthority& authority = lumoraAuthority();

    mutable std::mutex mutex;
    std::vector<User> users;
    // Each successful login adds a token and none are removed, so a user's older tokens stay valid
    // for registration.
    std::map<std::string, std::string> loginTokens;  // token -> user id
    std::vector<FakeLumoraDesktop> desktops;
    std::vector<FakeLumoraSession> sessions;
    std::vector<FakeLumoraSignature> signatures;
    ScriptedFaults<LumoraFault> faults;
    std::map<LumoraEndpoint, std::chrono::milliseconds> delays;
    std::vector<LumoraCall> calls;
    // Only ever increases; touchWallet turns each new value into the wallet's Last-Modified text.
    long revision = 0;
    // Numbers for users and organizations added without an id, counting up from these values.
    long nextUserNumber = 1001;
    long nextOrganizationNumber = 501;

    // Last: destroyed first, while the state its handlers use still exists.
    std::unique_ptr<TestHttpsServer> server;

    // Linear search. The pointer into users is valid only while the vector does not grow, so use
    // it within the same lock hold.
    User* findUser(const std::string& userId) {
        for (User& user : users)
            if (user.data.id == userId) return &user;
        return nullptr;
    }

    FakeLumoraDesktop* findDesktop(const std::string& desktopCode) {
        for (FakeLumoraDesktop& desktop : desktops)
            if (desktop.desktopCode == desktopCode) return &desktop;
        return nullptr;
    }

    // A key matches only on both serial number and issuer, which session and sign bodies send as
    // serialNumber and issue.
    static const FakeLumoraKey* findKey(const User& user, const std::string& serialNumber,
                                        const std::string& issuer) {
        for (const FakeLumoraKey& key : user.data.keys)
            if (key.serialNumber == serialNumber && key.issuer == issuer) return &key;
        return nullptr;
    }

    // Makes an RSA key and a holder certificate for it, signed by the shared CA. addUser and
    // addKey call it without the mutex because key generation is slow; it reads only the user's
    // holder fields and the authority.
    FakeLumoraKey makeKey(const User& user, int keyBits) {
        FakeLumoraKey key;
        key.key = generateRsaKey(keyBits);
        CertificateSpec spec = holderCertificateSpec(user.holderName, user.identityCode);
        // Clearing the top bit keeps the DER integer positive, and setting 0x10 makes the first
        // byte nonzero, so the serial keeps its full length in hex. For example 0xFF becomes 0x7F
        // and 0x00 becomes 0x10.
        spec.serial[0] =
            static_cast<unsigned char>((spec.serial[0] & 0x7F) | 0x10);  // positive, no leading zero
        key.certificate = authority.issue(spec, key.key.get());
        key.serialNumber = hexOf(spec.serial);
        key.issuer = std::string("CN=") + kAuthorityName;
        // Serial and issuer joined by ";". The wallet lists keys under this name and sessions
        // remember it.
        key.keyName = key.serialNumber + ";" + key.issuer;
        return key;
    }

    // Call under the mutex after any change to the user's keys. wallet answers 304 only while
    // If-Modified-Since equals this exact text.
    void touchWallet(User& user) { user.data.walletLastModified = httpDate(++revision); }

    // Called with the mutex held.
    std::string registerDesktop(const std::string& userId, const std::string& publicKeyPem,
                                const Json::Value& body) {
        // The code is "LD" plus random hex. The optional fields come from the registration body
        // and are empty when missing or not strings; addDesktop passes an empty object, so they
        // are always empty there.
        FakeLumoraDesktop desktop;
        desktop.desktopCode = "LD" + randomHex(10);
        desktop.userId = userId;
        desktop.publicKeyPem = publicKeyPem;
        desktop.desktopName = text(body, "nomeDesktop");
        desktop.operatingSystem = text(body, "sistemaOperacional");
        desktop.localUserName = text(body, "nomeUsuarioLocal");
        desktop.domainName = text(body, "dominioRede");
        desktops.push_back(desktop);
        // After close there is no server, so the desktop is stored but gets no routes. Otherwise
        // each of its three paths is routed to handle with this code, for example LD…/carteira to
        // Wallet.
        if (server) {
            for (LumoraEndpoint endpoint :
                 {LumoraEndpoint::PhoneStatus, LumoraEndpoint::Wallet, LumoraEndpoint::InvalidateWallet}) {
                // The code is captured by value because desktop is a local that goes out of scope.
                const std::string code = desktop.desktopCode;
                server->route(desktopPath(code, endpoint),
                              [this, endpoint, code](const RecordedRequest& request) {
                                  return handle(endpoint, code, request);
                              });
            }
        }
        return desktop.desktopCode;
    }

    // The ids in the path are final once addUser has set them. handle later compares the captured
    // userId with the owner of the login token.
    void routeRegistration(const User& user) {
        if (!server) return;
        const std::string userId = user.data.id;
        server->route(registerPath(userId, user.data.organizationId),
                      [this, userId](const RecordedRequest& request) {
                          return handle(LumoraEndpoint::RegisterDesktop, userId, request);
                      });
    }

    // Entry for every routed request. The whole call runs under the mutex, so requests are handled
    // one at a time against consistent state. A queued fault for the endpoint wins and gets no
    // configured delay; otherwise answer builds the reply and the endpoint's delay is added to any
    // delay it set. Either way the call is logged with its final status, faulted calls included.
    CannedResponse handle(LumoraEndpoint endpoint, const std::string& pathCode,
                          const RecordedRequest& request) {
        std::lock_guard<std::mutex> lock(mutex);
        LumoraCall call{endpoint,
                        request.path,
                        "",
                        request.header("Authorization").value_or(""),
                        false,
                        parseJson(request.body).value_or(Json::Value()),
                        request.header("If-Modified-Since").value_or(""),
                        0};
        // Session and sign name their desktop in the body, registration has no desktop yet, and
        // the desktop endpoints take it from the path.
        call.desktopCode = endpoint == LumoraEndpoint::Session || endpoint == LumoraEndpoint::Sign
                               ? text(call.body, "desktopCode")
                               : (endpoint == LumoraEndpoint::RegisterDesktop ? "" : pathCode);

        CannedResponse response;
        if (auto fault = faults.take(endpoint)) {
            response = std::move(*fault);
        } else {
            response = answer(endpoint, pathCode, request, call);
            const auto delay = delays.find(endpoint);
            if (delay != delays.end()) response.delay += delay->second;
        }
        call.status = response.status;
        calls.push_back(std::move(call));
        return response;
    }

    // Login and registration need no desktop. Every other endpoint first needs a known desktop
    // that was not invalidated (404). Then the Authorization header must pass requestTokenValid
    // with this body and that desktop's public key (401). Only after both checks is the call
    // marked authorized.
    CannedResponse answer(LumoraEndpoint endpoint, const std::string& pathCode,
                          const RecordedRequest& request, LumoraCall& call) {
        switch (endpoint) {
            case LumoraEndpoint::Login:
                return login(call);
            case LumoraEndpoint::RegisterDesktop:
                return registration(pathCode, call);
            default:
                break;
        }
        FakeLumoraDesktop* desktop = findDesktop(call.desktopCode);
        if (!desktop || desktop->invalidated) return messageResponse(404, "Desktop não encontrado");
        if (!requestTokenValid(call.authorization, request.body, desktop->publicKeyPem))
            return messageResponse(401, "Token de requisição inválido");
        call.authorized = true;
        User* user = findUser(desktop->userId);
        if (!user) return messageResponse(404, "Usuário não encontrado");

        switch (endpoint) {
            case LumoraEndpoint::PhoneStatus: {
                Json::Value answer(Json::objectValue);
                answer["usuarioPossuiCodigoPush"] = user->hasPushCode;
                return jsonResponse(answer);
            }
            case LumoraEndpoint::Wallet:
                return wallet(*user, call);
            case LumoraEndpoint::InvalidateWallet: {
                // Invalidation is permanent: later calls with this desktop code get 404, and its
                // open sessions are dropped, so sign fails for them too.
                desktop->invalidated = true;
                sessions.erase(std::remove_if(sessions.begin(), sessions.end(),
                                              [&](const FakeLumoraSession& session) {
                                                  return session.desktopCode == desktop->desktopCode;
                                              }),
                               sessions.end());
                Json::Value answer(Json::objectValue);
                answer["status"] = true;
                answer["message"] = "Carteira invalidada";
                return jsonResponse(answer);
            }
            case LumoraEndpoint::Session:
                return openSession(*user, *desktop, call);
            case LumoraEndpoint::Sign:
                return sign(*user, *desktop, call);
            default:
                throw std::logic_error("unknown Lumora endpoint");
        }
    }

    // The first user whose email, subdomain (urlAcesso) and password all match gets a fresh random
    // token. Every login adds one more token; earlier ones stay.
    CannedResponse login(LumoraCall& call) {
        const std::string email = text(call.body, "email");
        const std::string subdomain = text(call.body, "urlAcesso");
        const std::string password = text(call.body, "senha");
        for (const User& user : users) {
            if (user.data.email != email || user.data.organizationSubdomain != subdomain ||
                user.password != password)
                continue;
            const std::string token = randomHex(24);
            loginTokens[token] = user.data.id;
            call.authorized = true;
            Json::Value answer(Json::objectValue);
            answer["id"] = identifier(user.data.id);
            answer["nome"] = user.data.name;
            answer["organizacaoId"] = identifier(user.data.organizationId);
            answer["nomeOrganizacao"] = user.data.organizationName;
            answer["token"] = token;
            return jsonResponse(answer);
        }
        return messageResponse(401, "Usuário ou senha inválidos");
    }

    // The header must be "Bearer " plus a login token owned by the user in the path, so one user
    // cannot register a desktop for another. A bad public key gets 400 after the call is already
    // marked authorized.
    CannedResponse registration(const std::string& userId, LumoraCall& call) {
        const std::string prefix = "Bearer ";
        const auto token = call.authorization.compare(0, prefix.size(), prefix) == 0
                               ? loginTokens.find(call.authorization.substr(prefix.size()))
                               : loginTokens.end();
        if (token == loginTokens.end() || token->second != userId)
            return messageResponse(401, "Token de acesso inválido");
        call.authorized = true;
        const std::string publicKeyPem = text(call.body, "chavePublica");
        if (!validPublicKey(publicKeyPem)) return messageResponse(400, "Chave pública inválida");
        Json::Value answer(Json::objectValue);
        answer["codigoDesktop"] = registerDesktop(userId, publicKeyPem, call.body);
        return jsonResponse(answer);
    }

    CannedResponse wallet(const User& user, const LumoraCall& call) {
        // An exact match with the current Last-Modified text gives 304 with no body and no content
        // type. An empty or different value gets the full list.
        if (!call.ifModifiedSince.empty() && call.ifModifiedSince == user.data.walletLastModified) {
            CannedResponse notModified;
            notModified.status = 304;
            notModified.contentType.clear();
            return notModified;
        }
        Json::Value certificates(Json::arrayValue);
        for (const FakeLumoraKey& key : user.data.keys) {
            // Each certificate goes out as base64 DER with its keyName, in the order the keys were
            // added.
            const std::vector<unsigned char> der = toDer(key.certificate.get());
            Json::Value item(Json::objectValue);
            item["base64"] = base64Encode(std::string(der.begin(), der.end()));
            item["keyName"] = key.keyName;
            certificates.append(item);
        }
        Json::Value answer(Json::objectValue);
        answer["certificados"] = certificates;
        CannedResponse response = jsonResponse(answer);
        response.headers.emplace_back("Last-Modified", user.data.walletLastModified);
        return response;
    }

    // Without push, both pin and otp must match, or a refusal comes back at once with status 200.
    // With push, the user's scripted answer decides instead. Refuse returns a refusal and opens
    // nothing, while approval opens a session. Either way the answer waits the push delay and,
    // when set, the pushWhen predicate before it leaves.
    CannedResponse openSession(const User& user, const FakeLumoraDesktop& desktop, const LumoraCall& call) {
        const FakeLumoraKey* key = findKey(user, text(call.body, "serialNumber"), text(call.body, "issue"));
        if (!key) return messageResponse(404, "Certificado não encontrado");
        const bool push = call.body["push"].isBool() && call.body["push"].asBool();
        std::chrono::milliseconds delay{0};
        if (push) {
            delay = user.pushDelay;
            if (user.push == PushAnswer::Refuse) {
                CannedResponse response = jsonResponse(refused("Autorização recusada no celular"));
                response.delay = delay;
                response.heldUntil = user.pushWhen;
                return response;
            }
        } else if (text(call.body, "pin") != user.data.pin || text(call.body, "otp") != user.data.otp) {
            return jsonResponse(refused("PIN ou OTP inválido"));
        }
        // The session ties a random token to this desktop, user and key, so sign can reject it for
        // another desktop or certificate.
        FakeLumoraSession session{randomHex(24), desktop.desktopCode,
                                  user.data.id,  key->keyName,
                                  push,          text(call.body, "nomeAplicacaoDesktop")};
        sessions.push_back(session);
        Json::Value answer(Json::objectValue);
        answer["status"] = true;
        answer["token"] = session.token;
        CannedResponse response = jsonResponse(answer);
        response.delay = delay;
        if (push) response.heldUntil = user.pushWhen;
        return response;
    }

    // Checks in order: a session token open for this desktop, a key by serial and issuer, and that
    // this key is the one the session was opened with. Each failure is a 200 refusal. Then each
    // hashArray item is decoded and signed on its own, keeping its id. An item without a string
    // hash, one that fails to decode, or one signHash rejects gets status false, while the overall
    // status stays true. Every signature made is recorded for tests.
    CannedResponse sign(const User& user, const FakeLumoraDesktop& desktop, const LumoraCall& call) {
        const std::string token = text(call.body, "sessionToken");
        const auto session =
            std::find_if(sessions.begin(), sessions.end(), [&](const FakeLumoraSession& open) {
                return open.token == token && open.desktopCode == desktop.desktopCode;
            });
        if (token.empty() || session == sessions.end())
            return jsonResponse(refused("Sessão inválida ou expirada"));
        const FakeLumoraKey* key = findKey(user, text(call.body, "serialNumber"), text(call.body, "issue"));
        if (!key) return jsonResponse(refused("Certificado não encontrado"));
        if (key->keyName != session->keyName)
            return jsonResponse(refused("Sessão aberta para outro certificado"));
        const Json::Value& hashes = call.body["hashArray"];
        if (!hashes.isArray()) return jsonResponse(refused("Lista de hashes inválida"));

        const std::string algorithm = text(call.body, "algorithm");
        Json::Value results(Json::arrayValue);
        for (const Json::Value& item : hashes) {
            Json::Value result(Json::objectValue);
            result["id"] = item.isObject() ? item["id"] : Json::Value();
            const std::optional<std::string> hash = item.isObject() && item["hash"].isString()
                                                        ? base64Decode(item["hash"].asString())
                                                        : std::nullopt;
            const std::optional<std::string> signature =
                hash ? signHash(key->key.get(), algorithm, *hash) : std::nullopt;
            if (!signature) {
                result["status"] = false;
                result["message"] = "Hash inválido";
            } else {
                result["status"] = true;
                result["signatureBase64"] = base64Encode(*signature);
                signatures.push_back({key->keyName, algorithm, *hash, *signature});
            }
            results.append(result);
        }
        Json::Value answer(Json::objectValue);
        answer["status"] = true;
        answer["idArray"] = results;
        return jsonResponse(answer);
    }
};

FakeLumora::FakeLumora() : FakeLumora(TestHttpsServer::Options{}) {}

// The fixed routes capture a raw Impl pointer. It stays valid because the server is an Impl
// member, destroyed before the state the handlers use.
FakeLumora::FakeLumora(TestHttpsServer::Options options) : impl_(std::make_shared<Impl>()) {
    Impl& impl = *impl_;
    impl.options = options;
    impl.server = std::make_unique<TestHttpsServer>(options);
    // Copied out so port() and url() still work after close drops the server.
    impl.port = impl.server->port();
    Impl* self = impl_.get();
    const std::pair<const char*, LumoraEndpoint> fixed[] = {{kLoginPath, LumoraEndpoint::Login},
                                                            {kSessionPath, LumoraEndpoint::Session},
                                                            {kSignPath, LumoraEndpoint::Sign}};
    for (const auto& [path, endpoint] : fixed) {
        // Copied out of the structured binding so the lambda captures a plain value.
        const LumoraEndpoint routed = endpoint;
        impl.server->route(path, [self, routed](const RecordedRequest& request) {
            return self->handle(routed, "", request);
        });
    }
}

FakeLumora::~FakeLumora() {
    close();
}

uint16_t FakeLumora::port() const {
    return impl_->port;
}

std::string FakeLumora::host() const {
    return "127.0.0.1:" + std::to_string(impl_->port);
}

std::string FakeLumora::url(const std::string& path) const {
    return std::string(impl_->options.tls ? "https://" : "http://") + host() + path;
}

std::string FakeLumora::settingsText() const {
    return "lumora.url = " + url() + "\n";
}

const TestAuthority& FakeLumora::authority() const {
    return impl_->authority;
}

// Keys are generated before the lock because that is slow; ids are picked under it. An empty id or
// organization id takes the next number (1001, 1002 … and 501, 502 …), and a duplicate id throws
// invalid_argument. The wallet date is set and the registration route added before the public data
// is returned.
FakeLumoraUser FakeLumora::addUser(const FakeLumoraUserSpec& spec) {
    Impl::User user;
    user.password = spec.password;
    user.hasPushCode = spec.hasPushCode;
    user.holderName = spec.holderName;
    user.identityCode = spec.identityCode;
    user.data.email = spec.email;
    user.data.organizationSubdomain = spec.organizationSubdomain;
    user.data.name = spec.name;
    user.data.organizationName = spec.organizationName;
    user.data.pin = spec.pin;
    user.data.otp = spec.otp;
    for (int i = 0; i < spec.keys; ++i) user.data.keys.push_back(impl_->makeKey(user, spec.keyBits));

    std::lock_guard<std::mutex> lock(impl_->mutex);
    user.data.id = spec.id.empty() ? std::to_string(impl_->nextUserNumber++) : spec.id;
    user.data.organizationId =
        spec.organizationId.empty() ? std::to_string(impl_->nextOrganizationNumber++) : spec.organizationId;
    if (impl_->findUser(user.data.id)) throw std::invalid_argument("user already there: " + user.data.id);
    impl_->touchWallet(user);
    impl_->users.push_back(user);
    impl_->routeRegistration(user);
    return user.data;
}

// Copies the user under the lock, makes the key unlocked, then locks again to append it and touch
// the wallet. Handlers are not blocked while the key is generated.
FakeLumoraKey FakeLumora::addKey(const std::string& userId, int keyBits) {
    Impl::User copy;
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        const Impl::User* user = impl_->findUser(userId);
        if (!user) throw std::invalid_argument("no user " + userId);
        copy = *user;
    }
    FakeLumoraKey key = impl_->makeKey(copy, keyBits);
    std::lock_guard<std::mutex> lock(impl_->mutex);
    Impl::User* user = impl_->findUser(userId);
    user->data.keys.push_back(key);
    impl_->touchWallet(*user);
    return key;
}

// Removes every key with that name and throws when the user or the key is unknown. Sessions opened
// with the key stay open, but sign then finds no key and refuses.
void FakeLumora::removeKey(const std::string& userId, const std::string& keyName) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    Impl::User* user = impl_->findUser(userId);
    if (!user) throw std::invalid_argument("no user " + userId);
    auto& keys = user->data.keys;
    const auto removed = std::remove_if(keys.begin(), keys.end(),
                                        [&](const FakeLumoraKey& key) { return key.keyName == keyName; });
    if (removed == keys.end()) throw std::invalid_argument("no key " + keyName);
    keys.erase(removed, keys.end());
    impl_->touchWallet(*user);
}

// Delay form: clears any predicate set by the other overload.
void FakeLumora::setPushAnswer(const std::string& userId, PushAnswer answer,
                               std::chrono::milliseconds delay) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    Impl::User* user = impl_->findUser(userId);
    if (!user) throw std::invalid_argument("no user " + userId);
    user->push = answer;
    user->pushDelay = delay;
    user->pushWhen = nullptr;
}

// Predicate form: zeroes the delay, and the predicate becomes the heldUntil of push answers.
void FakeLumora::setPushAnswer(const std::string& userId, PushAnswer answer,
                               std::function<bool()> answerWhen) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    Impl::User* user = impl_->findUser(userId);
    if (!user) throw std::invalid_argument("no user " + userId);
    user->push = answer;
    user->pushDelay = std::chrono::milliseconds(0);
    user->pushWhen = std::move(answerWhen);
}

std::vector<FakeLumoraUser> FakeLumora::users() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    std::vector<FakeLumoraUser> copies;
    for (const Impl::User& user : impl_->users) copies.push_back(user.data);
    return copies;
}

std::optional<FakeLumoraUser> FakeLumora::user(const std::string& userId) const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    const Impl::User* user = impl_->findUser(userId);
    if (!user) return std::nullopt;
    return user->data;
}

// Registers a desktop directly, without a login or a registration request. The key is checked
// before the lock, and the returned code already has its routes unless the server is closed.
std::string FakeLumora::addDesktop(const std::string& userId, const std::string& publicKeyPem) {
    if (!validPublicKey(publicKeyPem)) throw std::invalid_argument("not a public key");
    std::lock_guard<std::mutex> lock(impl_->mutex);
    if (!impl_->findUser(userId)) throw std::invalid_argument("no user " + userId);
    return impl_->registerDesktop(userId, publicKeyPem, Json::Value(Json::objectValue));
}

std::vector<FakeLumoraDesktop> FakeLumora::desktops() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->desktops;
}

std::optional<FakeLumoraDesktop> FakeLumora::desktop(const std::string& desktopCode) const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    const FakeLumoraDesktop* desktop = impl_->findDesktop(desktopCode);
    if (!desktop) return std::nullopt;
    return *desktop;
}

std::vector<FakeLumoraSession> FakeLumora::sessions() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->sessions;
}

// Later sign requests are refused until new sessions are opened.
void FakeLumora::endSessions() {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->sessions.clear();
}

std::vector<FakeLumoraSignature> FakeLumora::signatures() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->signatures;
}

std::vector<LumoraCall> FakeLumora::calls() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->calls;
}

std::vector<LumoraCall> FakeLumora::callsTo(LumoraEndpoint endpoint) const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    std::vector<LumoraCall> matching;
    for (const LumoraCall& call : impl_->calls)
        if (call.endpoint == endpoint) matching.push_back(call);
    return matching;
}

void FakeLumora::addFault(LumoraFault fault) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->faults.add(std::move(fault));
}

// A fault for endpoint whose answer is body as JSON with the given status.
void FakeLumora::failNext(LumoraEndpoint endpoint, int status, const std::string& body) {
    addFault(LumoraFault{endpoint, CannedResponse::json(body, status)});
}

void FakeLumora::clearFaults() {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->faults.clear();
}

// Replaces the endpoint's extra delay, which is added to normal answers only, never to faults.
void FakeLumora::setDelay(LumoraEndpoint endpoint, std::chrono::milliseconds delay) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->delays[endpoint] = delay;
}

// A second call finds no server and does nothing; the destructor calls this too. After close,
// server() throws and new desktops get no routes.
void FakeLumora::close() {
    std::unique_ptr<TestHttpsServer> closing;
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        closing = std::move(impl_->server);
    }
    closing.reset();  // outside the lock: its handlers take it
}

// The reference outlives the lock and stays valid only until close.
TestHttpsServer& FakeLumora::server() {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    if (!impl_->server) throw std::logic_error("the fake Lumora service is closed");
    return *impl_->server;
}

}  // namespace zentrak::testing
