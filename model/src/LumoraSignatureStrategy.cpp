/*
 * Signs hashes through the Lumora service in two steps: openSession trades a desktop code, PIN and
 * OTP (or a push approval) for a session token, and sign sends one hash with that token and writes
 * the returned signature into the caller's buffer. Both take the serial number and issuer from the
 * key name and post JSON with a request token made from the installation key name. Both read the
 * answer inside the ServiceAnswer wrappers, so a wrongly shaped answer becomes a failed session
 * result or a BaseException instead of a JSON library exception.
 */
#include "zentrak/model/LumoraSignatureStrategy.h"

#include <json/json.h>

#include <sstream>
#include <vector>

#include "ServiceAnswer.h"
#include "SignatureOutput.h"
#include "varn/signer/Encoding.h"
#include "zentrak/model/Exceptions.h"
#include "zentrak/model/JsonTransport.h"
#include "zentrak/model/KeyReference.h"
#include "zentrak/model/ServiceAddresses.h"
#include "zentrak/model/Text.h"

namespace zentrak::model {

LumoraSignatureStrategy LumoraSignatureStrategy::instance;

namespace {

struct KeyNameParts {
    std::string serialNumber;
    std::string issuer;
};

// "serial;issuer": runs of ";" count as one separator. A name without an issuer part is refused.
KeyNameParts splitKeyName(const std::u16string& keyName) {
    // Example: u"12AB;;CA X" gives the parts "12AB" and "CA X". Parts past the second are ignored,
    // and a name with no ';' stays a single part and is refused.
    std::vector<std::u16string> parts(1);
    for (size_t i = 0; i < keyName.size(); ++i) {
        if (keyName[i] != u';') {
            parts.back() += keyName[i];
            continue;
        }
        while (i + 1 < keyName.size() && keyName[i + 1] == u';') ++i;
        parts.emplace_back();
    }
    if (parts.size() < 2)
        throw BaseException("Nome de chave sem emissor (esperado número de série;emissor): " +
                            toNarrow(keyName));
    return {toNarrow(parts[0]), toNarrow(parts[1])};
}

std::u16string serviceUrl(const char16_t* path) {
    return u"https://" + lumoraServiceHost() + path;
}

bool succeeded(const TransportResult& sent) {
    // Any 2xx status counts: 200 and 204 succeed, while 199 and 302 do not.
    return sent.httpStatus / 100 == 2;
}

// A member as the JSON library's stream output writes it: a string in double quotes, absent as null.
std::string jsonText(const Json::Value& value) {
    std::ostringstream text;
    text << value;
    return text.str();
}

// The message of a refusal; none when the answer is no object (the status then speaks).
Json::Value refusalMessage(const Json::Value& answer) {
    return answer.isObject() ? answer["message"] : Json::Value();
}

const char* const kSessionNotOpened = "Abertura de sessão não realizada";

}  // namespace

void LumoraSignatureStrategy::openSession(SessionResult& result, const KeyReference& keyReference,
                                          const UserAuthentication* ptrUserAuthentication) {
    // dynamic_cast yields null both for a null pointer and for credentials of another kind, so
    // either case raises.
    const auto* credentials = dynamic_cast<const PasswordAndOtpAuthentication*>(ptrUserAuthentication);
    if (!credentials) throw BaseException("ptrUserAuthentication not set");
    const KeyNameParts key = splitKeyName(keyReference.KeyName);

    Json::Value body(Json::objectValue);
    body["desktopCode"] = toNarrow(credentials->desktopCode);
    body["pin"] = toNarrow(credentials->pin);
    body["otp"] = toNarrow(credentials->otp);
    body["push"] = credentials->push;
    body["nomeAplicacaoDesktop"] = toNarrow(credentials->applicationName);
    body["issue"] = key.issuer;
    body["serialNumber"] = key.serialNumber;

    // Whatever the lambda returns replaces the caller's result wholesale, and so does the failure
    // that readingAnswer builds from a wrongly shaped answer.
    result = readingAnswer<SessionResult>([&]() -> SessionResult {
        Json::Value answer;
        const TransportResult sent = postJsonWithRequestToken(serviceUrl(u"/api/signature/tokensessao"),
                                                              credentials->installationKeyName, body, answer);
        const Json::Value& read = answer;
        SessionResult opened;
        opened.condition = sent.condition;
        // Offline: only the condition is reported, with no token and no message.
        if (sent.condition == NetworkCondition::OFFLINE) return opened;

        if (!succeeded(sent)) {
            const Json::Value message = refusalMessage(read);
            // Example: a 401 whose body is {"message":"x"} ends in Erro HTTP(401): "x", with the
            // JSON quotes kept. A 500 with a body that is not an object ends in Erro HTTP(500).
            opened.message = std::string(kSessionNotOpened) + ". Erro HTTP(" +
                             std::to_string(sent.httpStatus) +
                             (message.isNull() ? ")" : "): " + jsonText(message));
            return opened;
        }
        // asBool raises on a status sent as text, and readingAnswer turns that into the library's
        // own not-a-boolean message.
        if (read["status"].asBool())
            opened.token = toWide(read["token"].asString());
        else
            opened.message = read["message"].asString();
        // A session without a token is not open, whatever else the answer says.
        if (opened.token.empty() && opened.message.empty()) opened.message = kSessionNotOpened;
        return opened;
    });
}

void LumoraSignatureStrategy::sign(const KeyReference& keyReference, const std::u16string& hashAlgorithm,
                                   const uint8_t* hash, size_t hashLength, uint8_t* output, size_t capacity,
                                   const UserAuthentication* ptrUserAuthentication) {
    const auto* credentials = dynamic_cast<const SessionTokenAuthentication*>(ptrUserAuthentication);
    if (!credentials) throw BaseException("ptrUserAuthentication not set");
    const KeyNameParts key = splitKeyName(keyReference.KeyName);

    Json::Value item(Json::objectValue);
    // Exactly one hash goes in each request, under id 0, and the first idArray entry of the answer
    // is taken as its result.
    item["id"] = 0;
    item["hash"] = varn::signer::encodeBase64(std::vector<unsigned char>(hash, hash + hashLength));
    Json::Value body(Json::objectValue);
    body["desktopCode"] = toNarrow(credentials->desktopCode);
    body["sessionToken"] = toNarrow(credentials->sessionToken);
    body["issue"] = key.issuer;
    body["serialNumber"] = key.serialNumber;
    body["algorithm"] = toNarrow(hashAlgorithm);
    body["hashArray"].append(item);

    readingAnswerOrRaise([&] {
        Json::Value answer;
        const TransportResult sent =
            postJsonWithRequestToken(serviceUrl(u"/api/signature/requestHashSessionSignature"),
                                     credentials->installationKeyName, body, answer);
        const Json::Value& read = answer;
        // Unlike openSession, sign reports every failure by raising, so the caller gets no result
        // object.
        if (sent.condition == NetworkCondition::OFFLINE) throw BaseException("Servidor está offline");
        if (!succeeded(sent)) {
            const std::string message = "Assinatura não realizada. Erro HTTP(" +
                                        std::to_string(sent.httpStatus) +
                                        "): " + jsonText(refusalMessage(read));
            // A client error is the service saying no; a server error is not.
            if (sent.httpStatus / 100 == 4) throw SignatureRefused(message);
            throw BaseException(message);
        }
        // A 2xx answer whose status is false is a refusal by the service and raises
        // SignatureRefused. A failed first item raises a plain BaseException.
        if (!read["status"].asBool()) throw SignatureRefused(read["message"].asString());

        const Json::Value& first = read["idArray"][0];
        if (!first["status"].asBool()) throw BaseException(first["message"].asString());
        // writeSignature raises for an empty or oversized signature and then leaves output
        // untouched.
        writeSignature(first["signatureBase64"].asString(), output, capacity);
    });
}

}  // namespace zentrak::model
