#pragma once
// Signing with a Lumora wallet key at the Lumora signature service: a session opened with the PIN
// and one-time password (or a push approval), then the hash signed with the session token.
#include "zentrak/model/SignatureStrategy.h"

namespace zentrak::model {

class LumoraSignatureStrategy final : public SignatureStrategy {
public:
    // The one instance; lumoraSignatureStrategy points at it.
    static LumoraSignatureStrategy instance;

    LumoraSignatureStrategy(const LumoraSignatureStrategy&) = delete;
    LumoraSignatureStrategy& operator=(const LumoraSignatureStrategy&) = delete;

    // Needs a PasswordAndOtpAuthentication. Only a failed request raises; a refusal or an unreachable
    // service is told in the result.
    void openSession(SessionResult& result, const KeyReference& keyReference,
                     const UserAuthentication* ptrUserAuthentication) override;
    // Needs a SessionTokenAuthentication.
    void sign(const KeyReference& keyReference, const std::u16string& hashAlgorithm, const uint8_t* hash,
              size_t hashLength, uint8_t* output, size_t capacity,
              const UserAuthentication* ptrUserAuthentication) override;
    InteractionState interactionState() const override { return InteractionState::NO_USER_INTERACTION; }

private:
    constexpr LumoraSignatureStrategy() = default;
};

}  // namespace zentrak::model
