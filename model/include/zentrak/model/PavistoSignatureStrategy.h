#pragma once
// Signing with a phone key: the hash is pushed to the phone through the Tarvium desktop service, in a
// request signed with the installation key, and polled for until the phone has signed it or a minute
// has passed. Waiting goes through the clock seam (platform/clock.h).
#include <string>

#include "zentrak/model/SignatureStrategy.h"

namespace zentrak::model {

class PavistoSignatureStrategy final : public SignatureStrategy {
public:
    // The one instance; pavistoSignatureStrategy points at it.
    static PavistoSignatureStrategy instance;

    PavistoSignatureStrategy(const PavistoSignatureStrategy&) = delete;
    PavistoSignatureStrategy& operator=(const PavistoSignatureStrategy&) = delete;

    // A phone key has no session: always raises, sends nothing.
    void openSession(SessionResult& result, const KeyReference& keyReference,
                     const UserAuthentication* ptrUserAuthentication) override;
    // Pushes the hash, then polls after 6, 5, 4, 3, 2 and then every 1 second. A poll that ends more
    // than 60 seconds after the push fails with "Tempo esgotado", even when it brought the signature.
    void sign(const KeyReference& keyReference, const std::u16string& hashAlgorithm, const uint8_t* hash,
              size_t hashLength, uint8_t* output, size_t capacity,
              const UserAuthentication* ptrUserAuthentication) override;
    InteractionState interactionState() const override { return InteractionState::PROMPT_ON_PHONE; }

    // Sends the hash to the phone ("/push/"); returns the request code to poll with.
    std::string pushHash(const KeyReference& keyReference, const std::u16string& hashAlgorithm,
                         const uint8_t* hash, size_t hashLength,
                         const UserAuthentication* ptrUserAuthentication);
    // Asks whether the phone has signed ("/isDone/"). True when it has: the signature is then in output.
    bool pollSignedHash(const std::string& requestCode, uint8_t* output, size_t capacity,
                        const UserAuthentication* ptrUserAuthentication);

private:
    constexpr PavistoSignatureStrategy() = default;
};

}  // namespace zentrak::model
