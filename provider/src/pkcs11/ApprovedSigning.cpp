/*
 * Signs data with a key for the PKCS#11 module, first getting the user's approval when the key
 * needs it. Keys in the PROMPT_FOR_PUSH state get a push prompt; any other key needing approval
 * gets a PIN and OTP prompt.
 */
#include "pkcs11/Pkcs11Module.h"
#include "zentrak/model/Exceptions.h"
#include "zentrak/provider/KeyRefWithPrompt.h"

namespace zentrak::provider::pkcs11 {

void approveAndSign(model::KeyReference& key, const std::u16string& hashName, const uint8_t* data,
                    size_t length, uint8_t* output, size_t capacity) {
    // A phone asks its user itself; a Lumora key without a cached session token asks here.
    KeyRefWithPrompt approved(&key);
    if (approved.needsPrompt()) {
        if (interactionState(key) == model::InteractionState::PROMPT_FOR_PUSH) {
            const auto [condition, message] = approved.promptForPush();
            // An offline result, or any message the push prompt returns, aborts before signing,
            // with that text as the exception.
            if (condition == model::NetworkCondition::OFFLINE)
                throw model::BaseException("O Zentrak está offline");
            if (!message.empty()) throw model::BaseException(message);
        } else {
            approved.promptForPinAndOtp();
        }
    }
    approved.sign(hashName, data, length, output, capacity);
}

}  // namespace zentrak::provider::pkcs11
