#pragma once
// The provider's signing operations on a key reference of the loaded identity: what approval the key
// needs, opening a Lumora session with PIN and one-time password or with a push approval (its token
// goes into the SessionTokenCache), and signing a hash through the key group's strategy.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "zentrak/model/SignatureStrategy.h"

namespace zentrak::model {
class KeyReference;
}

namespace zentrak::provider {

// Keys used: u"pin", u"otp", u"sessionToken".
using AuthenticationParameters = std::map<std::u16string, std::u16string>;

// From the key group's authorisation mode, letter case ignored: "push" -> PROMPT_FOR_PUSH,
// "pavisto" -> PROMPT_ON_PHONE, anything else ("local", the empty text...) -> NO_USER_INTERACTION.
model::InteractionState interactionState(const model::KeyReference& keyReference);

// Opens a session with parameters "pin" and "otp" through the key's strategy, which must be one without
// user interaction of its own (Lumora). An opened session's token is cached; any other result is
// handed back unchanged. Raises model::BaseException when the key is not attached to an identity or
// its strategy does not fit.
void openPinOtpSession(model::KeyReference& keyReference, model::SessionResult& result,
                       const AuthenticationParameters& parameters);

// The same with a push approval on the user's phone; the key's own interactionState must be
// PROMPT_FOR_PUSH. applicationName is what the phone shows as the program asking to sign.
void openPushSession(model::KeyReference& keyReference, model::SessionResult& result,
                     const std::u16string& applicationName);

// Signs hash into output (capacity bytes) through the key's strategy. A Lumora key needs the
// parameter "sessionToken"; a phone key ignores the parameters. When the Lumora service answers with
// a refusal, the key's cached tokens are dropped (the next signature asks the user again); failures
// pass to the caller unchanged.
void sign(model::KeyReference& keyReference, const std::u16string& hashAlgorithm, const uint8_t* hash,
          size_t hashLength, uint8_t* output, size_t capacity, const AuthenticationParameters& parameters);

// Hands a valid cached token of this key to found (at most once, before returning).
void findSessionToken(const model::KeyReference& keyReference,
                      const std::function<void(const std::u16string&)>& found);

}  // namespace zentrak::provider
