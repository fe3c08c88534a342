/*
 * Signs a hash through the Pavisto service by way of the user's phone. pushHash posts the hash and
 * gets back a request code, then sign calls pollSignedHash with that code until the phone's
 * signature arrives or the deadline passes. Each request goes in an envelope signed with the
 * installation key, to the base URL plus the resource and the desktop code, and any status other
 * than 200 raises. openSession always raises.
 */
#include "zentrak/model/PavistoSignatureStrategy.h"

#include <json/json.h>

#include <chrono>
#include <vector>

#include "ServiceAnswer.h"
#include "SignatureOutput.h"
#include "platform/clock.h"
#include "varn/signer/Encoding.h"
#include "zentrak/model/Exceptions.h"
#include "zentrak/model/JsonTransport.h"
#include "zentrak/model/KeyReference.h"
#include "zentrak/model/ServiceAddresses.h"
#include "zentrak/model/Text.h"

namespace zentrak::model {

PavistoSignatureStrategy PavistoSignatureStrategy::instance;

namespace {

// Seconds after the push before sign gives up with Tempo esgotado.
constexpr int64_t kDeadlineSeconds = 60;
// The first wait before polling. Each later wait is one second shorter, down to one second.
constexpr int kFirstDelaySeconds = 6;

int64_t wholeSecondsNow() {
    return std::chrono::duration_cast<std::chrono::seconds>(platform::clock()->systemNow().time_since_epoch())
        .count();
}

const UserAuthentication& credentialsOf(const UserAuthentication* ptrUserAuthentication) {
    if (!ptrUserAuthentication) throw BaseException("ptrUserAuthentication not set");
    return *ptrUserAuthentication;
}

// Sends body in an envelope signed with the installation key to resource + the desktop code; any
// status but 200 (0 when unreachable) fails with failure + the status.
Json::Value sendSigned(const std::u16string& resource, const Json::Value& body,
                       const UserAuthentication& credentials, const std::string& failure) {
    Json::Value answer;
    // Example: resource u"/push/" with desktop code D posts to the base URL followed by /push/D.
    const TransportResult sent = postSignedEnvelope(serviceBaseUrl() + resource + credentials.desktopCode,
                                                    credentials.installationKeyName, body, answer);
    if (sent.httpStatus != 200) throw BaseException(failure + std::to_string(sent.httpStatus));
    return answer;
}

}  // namespace

void PavistoSignatureStrategy::openSession(SessionResult&, const KeyReference&, const UserAuthentication*) {
    throw BaseException("\"PavistoSignatureStrategy::openSession\" not implemented");
}

void PavistoSignatureStrategy::sign(const KeyReference& keyReference, const std::u16string& hashAlgorithm,
                                    const uint8_t* hash, size_t hashLength, uint8_t* output, size_t capacity,
                                    const UserAuthentication* ptrUserAuthentication) {
    const std::string requestCode =
        pushHash(keyReference, hashAlgorithm, hash, hashLength, ptrUserAuthentication);
    const int64_t start = wholeSecondsNow();
    int delay = kFirstDelaySeconds;
    bool done = false;
    // Waits run 6, 5, 4, 3, 2, 1, 1, ... seconds, so the first six polls come about 6, 11, 15, 18,
    // 20 and 21 seconds after the push. Roughly forty more one-second polls fit before the
    // 60-second deadline.
    while (!done) {
        platform::clock()->sleepFor(std::chrono::seconds(delay));
        done = pollSignedHash(requestCode, output, capacity, ptrUserAuthentication);
        if (delay >= 2) --delay;
        if (wholeSecondsNow() > start + kDeadlineSeconds) throw BaseException("Tempo esgotado");
    }
}

std::string PavistoSignatureStrategy::pushHash(const KeyReference& keyReference,
                                               const std::u16string& hashAlgorithm, const uint8_t* hash,
                                               size_t hashLength,
                                               const UserAuthentication* ptrUserAuthentication) {
    const UserAuthentication& credentials = credentialsOf(ptrUserAuthentication);
    Json::Value body(Json::objectValue);
    // The whole key name is sent as keyName, whereas Lumora splits it. The key type is always RSA.
    body["keyName"] = toNarrow(keyReference.KeyName);
    body["keyType"] = "RSA";
    body["hashAlgorithm"] = toNarrow(hashAlgorithm);
    body["hashContent"] = varn::signer::encodeBase64(std::vector<unsigned char>(hash, hash + hashLength));

    const Json::Value answer =
        sendSigned(u"/push/", body, credentials, "Problema ao enviar hash para assinatura. Erro HTTP ");
    return readingAnswerOrRaise([&] {
        // Comparing asString with "true" accepts both the JSON boolean true and the text "true".
        // Any other status, including a missing one, raises.
        if (answer["status"].asString() != "true") throw BaseException("Erro ao enviar push");
        return answer["requestCode"].asString();
    });
}

bool PavistoSignatureStrategy::pollSignedHash(const std::string& requestCode, uint8_t* output,
                                              size_t capacity,
                                              const UserAuthentication* ptrUserAuthentication) {
    const UserAuthentication& credentials = credentialsOf(ptrUserAuthentication);
    Json::Value body(Json::objectValue);
    body["requestCode"] = requestCode;

    const Json::Value answer = sendSigned(u"/isDone/", body, credentials,
                                          "Problema ao buscar resultado para assinatura. Erro HTTP ");
    return readingAnswerOrRaise([&] {
        // A status other than true means the phone has not answered yet, and the false return
        // keeps sign polling.
        if (answer["status"].asString() != "true") return false;
        const Json::Value& hashArray = answer["hashArray"];
        if (!hashArray.isArray()) throw BaseException("Formato JSON desconhecido");
        std::string refusal;
        // The first element marked true supplies the signature. Until one does, only the first
        // refusal message is kept.
        for (const Json::Value& element : hashArray) {
            if (element["status"].asString() == "true") {
                writeSignature(element["signedHash"].asString(), output, capacity);
                return true;
            }
            if (refusal.empty()) refusal = element["message"].asString();
        }
        // Finished without a signature (the phone refused, or the answer holds none): a failure.
        throw BaseException(refusal.empty() ? "O celular não devolveu a assinatura" : refusal);
    });
}

}  // namespace zentrak::model
