/*
 * Opens and uses signing sessions for a key reference. The interaction mode decides which
 * credentials are built, openSession hands them to the key's strategy and caches the resulting
 * token, and sign builds credentials from the strategy's state before it signs. Secrets in the
 * credentials are wiped once the session call ends, and a refused signature drops the key's cached
 * tokens.
 */
#include "zentrak/provider/SigningSession.h"

#include <cwctype>
#include <memory>

#include "platform/wipe.h"
#include "zentrak/model/Exceptions.h"
#include "zentrak/model/KeyGroup.h"
#include "zentrak/model/KeyReference.h"
#include "zentrak/model/Zentrak.h"
#include "zentrak/provider/SessionTokenCache.h"

namespace zentrak::provider {

namespace {

// Compares character by character after towupper, so "PUSH" and "push" match; strings of different
// lengths never do.
bool equalIgnoringCase(const std::u16string& text, const std::u16string& word) {
    if (text.size() != word.size()) return false;
    for (size_t i = 0; i < text.size(); ++i)
        if (std::towupper(static_cast<wint_t>(text[i])) != std::towupper(static_cast<wint_t>(word[i])))
            return false;
    return true;
}

const model::Zentrak& identityOf(const model::KeyReference& keyReference) {
    if (keyReference.ptrZentrak_ == nullptr) throw model::BaseException("ptrZentrak_ not set");
    return *keyReference.ptrZentrak_;
}

// A missing parameter yields a reference to a static empty string instead of throwing.
const std::u16string& parameter(const AuthenticationParameters& parameters, const std::u16string& name) {
    static const std::u16string empty;
    const auto found = parameters.find(name);
    return found == parameters.end() ? empty : found->second;
}

// Opens the session and wipes the credentials' secrets, whatever happens.
void openSession(model::KeyReference& keyReference, model::SessionResult& result,
                 model::PasswordAndOtpAuthentication& credentials) {
    // The wipe runs in a destructor, so the PIN and OTP are overwritten even when the strategy
    // throws.
    struct Wipe {
        model::PasswordAndOtpAuthentication& credentials;
        ~Wipe() {
            platform::wipe(credentials.pin);
            platform::wipe(credentials.otp);
        }
    } wipe{credentials};
    keyReference.strategy->openSession(result, keyReference, &credentials);
    if (result.opened()) cacheSessionToken(keyReference, result);
}

}  // namespace

// Any mode other than push and pavisto gives NO_USER_INTERACTION, including an empty one.
model::InteractionState interactionState(const model::KeyReference& keyReference) {
    const std::u16string mode = keyReference.owner->authorizationMode();
    if (equalIgnoringCase(mode, u"push")) return model::InteractionState::PROMPT_FOR_PUSH;
    if (equalIgnoringCase(mode, u"local")) return model::InteractionState::NO_USER_INTERACTION;
    if (equalIgnoringCase(mode, u"pavisto")) return model::InteractionState::PROMPT_ON_PHONE;
    return model::InteractionState::NO_USER_INTERACTION;
}

void openPinOtpSession(model::KeyReference& keyReference, model::SessionResult& result,
                       const AuthenticationParameters& parameters) {
    const model::Zentrak& identity = identityOf(keyReference);
    // This check asks the strategy, while openPushSession checks the owner's mode through
    // interactionState.
    if (keyReference.strategy->interactionState() != model::InteractionState::NO_USER_INTERACTION)
        throw model::BaseException("NO_USER_INTERACTION: invalid state");
    // Absent pin or otp parameters are passed as empty strings, with no application name and the
    // push flag false.
    model::PasswordAndOtpAuthentication credentials(
        keyReference.owner->desktopCode(), identity.PrivateKeyReference, parameter(parameters, u"pin"),
        parameter(parameters, u"otp"), u"", false);
    openSession(keyReference, result, credentials);
}

void openPushSession(model::KeyReference& keyReference, model::SessionResult& result,
                     const std::u16string& applicationName) {
    const model::Zentrak& identity = identityOf(keyReference);
    if (interactionState(keyReference) != model::InteractionState::PROMPT_FOR_PUSH)
        throw model::BaseException("state must be: PROMPT_FOR_PUSH");
    // No PIN or OTP is passed; the application name is passed instead and the push flag is set.
    model::PasswordAndOtpAuthentication credentials(
        keyReference.owner->desktopCode(), identity.PrivateKeyReference, u"", u"", applicationName, true);
    openSession(keyReference, result, credentials);
}

void sign(model::KeyReference& keyReference, const std::u16string& hashAlgorithm, const uint8_t* hash,
          size_t hashLength, uint8_t* output, size_t capacity, const AuthenticationParameters& parameters) {
    const model::Zentrak& identity = identityOf(keyReference);
    std::unique_ptr<model::UserAuthentication> credentials;
    // PROMPT_ON_PHONE uses the plain user credentials. NO_USER_INTERACTION needs a sessionToken
    // parameter and throws without one. Any other state passes null credentials to the strategy.
    switch (keyReference.strategy->interactionState()) {
        case model::InteractionState::PROMPT_ON_PHONE:
            credentials = std::make_unique<model::UserAuthentication>(keyReference.owner->desktopCode(),
                                                                      identity.PrivateKeyReference);
            break;
        case model::InteractionState::NO_USER_INTERACTION: {
            const auto token = parameters.find(u"sessionToken");
            if (token == parameters.end())
                throw model::BaseException("'sessionToken' obrigatório como parâmetro");
            credentials = std::make_unique<model::SessionTokenAuthentication>(
                keyReference.owner->desktopCode(), identity.PrivateKeyReference, token->second);
            break;
        }
        default:
            break;
    }
    try {
        keyReference.strategy->sign(keyReference, hashAlgorithm, hash, hashLength, output, capacity,
                                    credentials.get());
    } catch (const model::SignatureRefused&) {
        SessionTokenCache::instance().forget(keyReference.KeyName);
        throw;
    }
}

// The cache's found flag is discarded; when no token is cached, the callback is simply not called.
void findSessionToken(const model::KeyReference& keyReference,
                      const std::function<void(const std::u16string&)>& found) {
    findCachedSessionToken(keyReference, found);
}

}  // namespace zentrak::provider
