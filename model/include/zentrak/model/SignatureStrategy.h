#pragma once
// How a key reference reaches its remote signer: a Lumora key the Lumora signature service, a phone
// key the Pavisto application through the Tarvium desktop service.
#include <cstddef>
#include <cstdint>
#include <string>

#include "zentrak/model/NetworkCondition.h"
#include "zentrak/model/UserAuthentication.h"

namespace zentrak::model {

class KeyReference;

// What signing with a key needs from the user.
enum class InteractionState : int32_t {
    PROMPT_ON_PHONE = 0,      // the phone application asks the user
    PROMPT_FOR_PUSH = 1,      // a Lumora session approved by a push notification
    NO_USER_INTERACTION = 2,  // nothing of the strategy's own
};

// The outcome of opening a signing session.
struct SessionResult {
    std::u16string token;  // the Lumora session token; empty unless the session was opened
    std::string message;   // empty on success, else why the session was not opened
    NetworkCondition condition = NetworkCondition::ONLINE;

    // Opened only when the service answered and there is no message.
    bool opened() const { return condition == NetworkCondition::ONLINE && message.empty(); }
};

class SignatureStrategy {
public:
    // Fills result; raises only on an error of the request itself.
    virtual void openSession(SessionResult& result, const KeyReference& keyReference,
                             const UserAuthentication* ptrUserAuthentication) = 0;
    // Writes the signature of hash into output (capacity bytes); every failure raises.
    virtual void sign(const KeyReference& keyReference, const std::u16string& hashAlgorithm,
                      const uint8_t* hash, size_t hashLength, uint8_t* output, size_t capacity,
                      const UserAuthentication* ptrUserAuthentication) = 0;
    virtual InteractionState interactionState() const = 0;
    virtual ~SignatureStrategy() = default;
};

// The process-wide strategies: every key of a phone signs through pavistoSignatureStrategy, every
// key of a wallet through lumoraSignatureStrategy. The readers and builders of the identity copy
// them into the key references they build. They point at the one instance of each strategy.
extern SignatureStrategy* pavistoSignatureStrategy;
extern SignatureStrategy* lumoraSignatureStrategy;

}  // namespace zentrak::model
