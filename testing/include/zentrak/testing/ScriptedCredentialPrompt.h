#pragma once
// The credential prompt (CredUIPromptForCredentialsW) answered from a script, installed for the life
// of the object: each prompt takes the next scripted answer and is recorded. A prompt with no answer
// left fails the test and counts as cancelled.
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "platform/credui.h"

namespace zentrak::testing {

class ScriptedCredentialPrompt {
public:
    ScriptedCredentialPrompt();
    ~ScriptedCredentialPrompt();
    ScriptedCredentialPrompt(const ScriptedCredentialPrompt&) = delete;
    ScriptedCredentialPrompt& operator=(const ScriptedCredentialPrompt&) = delete;

    // The user confirms with these texts.
    void answer(std::u16string userName, std::u16string password);
    // The user cancels.
    void cancel();

    std::vector<platform::CredentialPromptRequest> prompts() const;
    size_t promptCount() const;

private:
    platform::CredentialPromptAnswer next(const platform::CredentialPromptRequest& request);

    mutable std::mutex mutex_;
    std::deque<platform::CredentialPromptAnswer> script_;
    std::vector<platform::CredentialPromptRequest> prompts_;
};

}  // namespace zentrak::testing
