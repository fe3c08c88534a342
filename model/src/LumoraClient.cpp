// The Lumora management service's calls, as operations of LumoraInstallation: login, desktop
// registration, phone status, wallet and its invalidation.
#include "zentrak/model/LumoraClient.h"

#include <json/json.h>

#include <chrono>
#include <iostream>
#include <sstream>
#include <vector>

#include "ServiceAnswer.h"
#include "platform/clock.h"
#include "varn/signer/SystemRepository.h"
#include "zentrak/model/DesktopInfo.h"
#include "zentrak/model/Exceptions.h"
#include "zentrak/model/JsonTransport.h"
#include "zentrak/model/KeyReference.h"
#include "zentrak/model/ServiceAddresses.h"
#include "zentrak/model/ServiceDiagnostics.h"
#include "zentrak/model/Text.h"
#include "zentrak/model/Zentrak.h"

namespace zentrak::model {

namespace {

// A refusal that gives no reason of its own.
std::string statusText(uint16_t status) {
    // Used when a refusal carries no message of its own.
    return "Lumora respondeu com status " + std::to_string(status);
}

// Success needs both an ONLINE condition and a 2xx status.
bool succeeded(const TransportResult& sent) {
    return sent.condition == NetworkCondition::ONLINE && sent.httpStatus / 100 == 2;
}

std::u16string serviceUrl(const std::u16string& path) {
    return u"https://" + lumoraServiceHost() + path;
}

// A member as the JSON library's stream output writes it: a string in double quotes, absent as null.
std::string jsonText(const Json::Value& value) {
    std::ostringstream text;
    text << value;
    return text.str();
}

std::string walletRefused(uint16_t status, const Json::Value& answer) {
    return "Certificados não obtidos. Erro HTTP(" + std::to_string(status) +
           "): " + jsonText(answer["message"]);
}

// A call of this desktop: {"momento": the current time in Unit} to "/api/manager/zentrak/" + the
// desktop code + resource, with a request token signed by the owner's installation key.
template <typename Unit>
TransportResult postFromDesktop(const LumoraInstallation& installation, const char16_t* resource,
                                Json::Value& answer, std::u16string& ifModifiedSince) {
    if (!installation.owner) throw BaseException("A conta Lumora não pertence a uma identidade");
    Json::Value body(Json::objectValue);
    // The time is a decimal string, truncated to Unit. A time 90.5 s after the clock's epoch gives
    // "90500" in milliseconds and "90" in seconds.
    body["momento"] = std::to_string(
        std::chrono::duration_cast<Unit>(platform::clock()->systemNow().time_since_epoch()).count());
    // The request token is signed with the owner's PrivateKeyReference as the key name. The URL
    // needs the DesktopCode set by registerDesktop.
    return postJsonWithRequestToken(
        serviceUrl(u"/api/manager/zentrak/" + installation.DesktopCode + resource),
        installation.owner->PrivateKeyReference, body, answer, ifModifiedSince);
}

}  // namespace

LumoraLoginResult LumoraInstallation::login(const LumoraCredentials& credentials) {
    return readingAnswer<LumoraLoginResult>([&]() -> LumoraLoginResult {
        Json::Value body(Json::objectValue);
        body["email"] = toNarrow(credentials.email);
        body["urlAcesso"] = toNarrow(credentials.organizationSubdomain);
        body["senha"] = toNarrow(credentials.password);

        Json::Value answer;
        std::u16string ifModifiedSince;
        int64_t maxAge = 0;
        const TransportResult sent = postJson(serviceUrl(u"/api/manager/usuarios/login/usrsenha"), body,
                                              answer, ifModifiedSince, maxAge);
        const Json::Value& read = answer;

        LumoraLoginResult result;
        result.condition = sent.condition;
        // A successful login leaves message empty. loginAndRegister uses that empty message to
        // decide whether to go on to registration.
        if (sent.condition == NetworkCondition::OFFLINE) {
            result.message = "Lumora offline";
        } else if (succeeded(sent)) {
            result.installation = create();
            result.installation->UserID = toWide(read["id"].asString());
            result.installation->UserName = toWide(read["nome"].asString());
            result.installation->OrganizationID = toWide(read["organizacaoId"].asString());
            result.installation->OrganizationName = toWide(read["nomeOrganizacao"].asString());
            result.token = toWide(read["token"].asString());
        } else {
            const Json::Value& message = read["message"];
            // A missing or non-string message falls back to the status text.
            result.message = message.isString() ? message.asString() : statusText(sent.httpStatus);
        }
        return result;
    });
}

OperationResult LumoraInstallation::registerDesktop(const std::u16string& token,
                                                    const std::u16string& keyName,
                                                    const DesktopInfo& desktopInfo) {
    return readingAnswer<OperationResult>([&]() -> OperationResult {
        const std::u16string url =
            serviceUrl(u"/api/manager/zentrak/usuario/" + UserID + u"/organizacao/" + OrganizationID);
        Json::Value body(Json::objectValue);
        body["nomeDesktop"] = toNarrow(desktopInfo.InstallationName);
        body["sistemaOperacional"] = toNarrow(desktopInfo.OperatingSystem);
        body["nomeUsuarioLocal"] = toNarrow(desktopInfo.UserName);
        body["dominioRede"] = toNarrow(desktopInfo.DomainName);
        body["chavePublica"] = varn::signer::SystemRepository().publicKey(keyName).toPem();

        Json::Value answer;
        std::u16string ifModifiedSince;
        int64_t maxAge = 0;
        const TransportResult sent =
            postJsonWithAuthorization(url, u"Bearer " + token, body, answer, ifModifiedSince, maxAge);
        // The answer is printed before its status is checked, so refusals are printed too.
        printServiceAnswer(std::cerr, answer);
        const Json::Value& read = answer;

        OperationResult result;
        result.condition = sent.condition;
        // An offline result carries no message here; only the condition tells the caller what
        // happened.
        if (sent.condition == NetworkCondition::OFFLINE) return result;
        if (!succeeded(sent)) {
            result.message = read["message"].asString();
            if (result.message.empty()) result.message = statusText(sent.httpStatus);
            return result;
        }
        // DesktopCode is what postFromDesktop puts in every later URL, so phone status and wallet
        // calls need a successful registration first. TargetUrl keeps only the host.
        DesktopCode = toWide(read["codigoDesktop"].asString());
        TargetUrl = lumoraServiceHost();
        return result;
    });
}

LumoraRegistrationResult LumoraInstallation::loginAndRegister(const LumoraCredentials& credentials,
                                                              const std::u16string& keyName,
                                                              const DesktopInfo& desktopInfo) {
    LumoraLoginResult login = LumoraInstallation::login(credentials);
    LumoraRegistrationResult result{login.installation, login.message, login.condition};
    // Registration runs only after a login that was online and returned no message, and it uses
    // that login's installation and token.
    if (login.condition == NetworkCondition::ONLINE && login.message.empty()) {
        const OperationResult registered =
            login.installation->registerDesktop(login.token, keyName, desktopInfo);
        // The registration's message and condition replace the login's. The installation is kept
        // even when registration fails.
        result.message = registered.message;
        result.condition = registered.condition;
    }
    return result;
}

OperationResult LumoraInstallation::fetchPhoneStatus() {
    return readingAnswer<OperationResult>([&]() -> OperationResult {
        Json::Value answer;
        std::u16string ignored;
        const TransportResult sent =
            postFromDesktop<std::chrono::milliseconds>(*this, u"/statusCelular", answer, ignored);
        printServiceAnswer(std::cerr, answer);
        const Json::Value& read = answer;

        OperationResult result;
        result.condition = sent.condition;
        if (succeeded(sent)) {
            read["usuarioPossuiCodigoPush"].asBool();  // read, but the first mode is always "local"
            AuthorizationMode = u"local";
            return result;
        }
        // Offline answers carry their text under "mensagem", not "message", so the message stays
        // empty for them. The status text is added only when the call was online.
        result.message = read["message"].asString();
        if (result.message.empty() && sent.condition == NetworkCondition::ONLINE)
            result.message = statusText(sent.httpStatus);
        return result;
    });
}

RefreshResult LumoraInstallation::fetchWallet() {
    return readingAnswer<RefreshResult>([&]() -> RefreshResult {
        // Uses a local copy of the current wallet's Last-Modified as the in-out value. The stored
        // value changes only when a new wallet is installed below, so a 304 or a refusal leaves it
        // as it was. Wallet must already be set.
        std::u16string lastModified = Wallet->LastModified;
        Json::Value answer;
        const TransportResult sent =
            postFromDesktop<std::chrono::seconds>(*this, u"/carteira", answer, lastModified);
        const Json::Value& read = answer;

        RefreshResult result;
        result.condition = sent.condition;
        if (sent.condition == NetworkCondition::OFFLINE) {
            result.message = "Servidor está offline";
            return result;
        }
        // 304 is checked before the general test, because it is the answer to the conditional
        // request and not a refusal.
        if (sent.httpStatus == 304) {
            result.status = RefreshStatus::NOT_MODIFIED;
            return result;
        }
        // Only exactly 200 is accepted; any other status, other 2xx codes included, is reported as
        // a refusal.
        if (sent.httpStatus != 200) {
            result.message = walletRefused(sent.httpStatus, read);
            return result;
        }
        printServiceAnswer(std::cout, answer);
        if (!read.isObject() || !read["certificados"].isArray()) {
            result.message = "Impossível interpretar resposta do servidor";
            return result;
        }
        // KeyIDs are captured from the old wallet before it is replaced. A certificate that keeps
        // its KeyName keeps its KeyID. A new name has no entry, so ensureKeyId gives it a fresh
        // ID.
        const auto keyIds = keyIdsByName(Wallet->keyReferences());
        std::shared_ptr<zentrak::model::Wallet> wallet = Wallet::fromJson(read["certificados"]);
        wallet->setOwner(this);
        // lastModified now holds the Last-Modified of this 200 answer, which exchange stored after
        // parsing.
        wallet->LastModified = lastModified;
        restoreKeyIds(wallet->keyReferences(), keyIds);
        for (KeyReference* reference : wallet->keyReferences()) reference->ensureKeyId();
        // The wallet is swapped only once it is fully built, so every earlier return leaves the
        // old wallet in place.
        Wallet = std::move(wallet);
        result.status = RefreshStatus::UPDATED;
        return result;
    });
}

OperationResult LumoraInstallation::invalidateWallet() {
    return readingAnswer<OperationResult>([&]() -> OperationResult {
        Json::Value answer;
        std::u16string ignored;
        const TransportResult sent =
            postFromDesktop<std::chrono::seconds>(*this, u"/carteira/invalida", answer, ignored);

        OperationResult result;
        result.condition = sent.condition;
        if (sent.condition == NetworkCondition::OFFLINE) {
            result.message = "Servidor está offline";
        } else if (!succeeded(sent)) {
            // Reports a refusal with the same text as a failed wallet fetch, taken from the
            // answer's "message".
            result.message = walletRefused(sent.httpStatus, answer);
        } else {
            printServiceAnswer(std::cout, answer);
        }
        return result;
    });
}

}  // namespace zentrak::model
