/*
 * Stands in for the platform credential prompt during a test. Construction installs a driver that
 * hands each prompt request to next, which records the request and pops the oldest answer queued
 * by answer or cancel. One mutex guards both queues, so a test can script answers and read prompts
 * while another thread shows the prompt.
 */
#include "zentrak/testing/ScriptedCredentialPrompt.h"

#include <gtest/gtest.h>

#include "platform/winerror.h"

namespace zentrak::testing {

ScriptedCredentialPrompt::ScriptedCredentialPrompt() {
    platform::setCredentialPromptDriver(
        [this](const platform::CredentialPromptRequest& request) { return next(request); });
}

// The installed lambda captures this, so the driver is cleared before the object goes away.
ScriptedCredentialPrompt::~ScriptedCredentialPrompt() {
    platform::setCredentialPromptDriver(nullptr);
}

void ScriptedCredentialPrompt::answer(std::u16string userName, std::u16string password) {
    std::lock_guard<std::mutex> lock(mutex_);
    script_.push_back({NO_ERROR, std::move(userName), std::move(password), false});
}

void ScriptedCredentialPrompt::cancel() {
    std::lock_guard<std::mutex> lock(mutex_);
    script_.push_back({ERROR_CANCELLED, {}, {}, false});
}

std::vector<platform::CredentialPromptRequest> ScriptedCredentialPrompt::prompts() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return prompts_;
}

size_t ScriptedCredentialPrompt::promptCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return prompts_.size();
}

platform::CredentialPromptAnswer ScriptedCredentialPrompt::next(
    const platform::CredentialPromptRequest& request) {
    std::lock_guard<std::mutex> lock(mutex_);
    prompts_.push_back(request);
    // An unscripted prompt marks the test as failed without aborting it, and it is answered as a
    // cancellation so the code under test still gets a result.
    if (script_.empty()) {
        ADD_FAILURE() << "credential prompt shown with no scripted answer left";
        return {ERROR_CANCELLED, {}, {}, false};
    }
    auto answer = std::move(script_.front());
    script_.pop_front();
    return answer;
}

}  // namespace zentrak::testing
