/*
 * Picks and runs the approval a key needs before it signs, using its interaction state and any
 * cached token.
 */
#include "Approval.h"

#include "zentrak/provider/SigningSession.h"

namespace zentrak::provider {

bool approve(KeyRefWithPrompt& key) {
    if (!key.needsPrompt()) return true;
    if (interactionState(*key.keyReference()) == model::InteractionState::PROMPT_FOR_PUSH) {
        const AuthenticationResult result = key.promptForPush();
        // Approved only when the result is online and carries no message.
        return result.first == model::NetworkCondition::ONLINE && result.second.empty();
    }
    key.promptForPinAndOtp();
    return true;
}

}  // namespace zentrak::provider
