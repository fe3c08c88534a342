/*
 * Implements the prompting key. A KeyRefWithPrompt wraps a key reference and a shared Impl that
 * holds the authentication parameters, mainly the session token. needsPrompt copies a cached token
 * into those parameters. The PIN/OTP and push prompts open a session and store its token. sign
 * hands a copy of the parameters to provider::sign. Each stored value is wiped before it is
 * overwritten, erased or destroyed, and sign's copy is wiped when sign returns or throws.
 */
#include "zentrak/provider/KeyRefWithPrompt.h"

#include <future>
#include <map>
#include <mutex>

#include "PromptContext.h"
#include "platform/forksafe.h"
#include "platform/lasterror.h"
#include "platform/message.h"
#include "platform/text.h"
#include "platform/wipe.h"
#include "zentrak/model/Exceptions.h"
#include "zentrak/model/KeyReference.h"
#include "zentrak/provider/DialogResources.h"
#include "zentrak/provider/Module.h"

namespace zentrak::provider {

class KeyRefWithPrompt::KeyRefWithPromptImpl {
public:
    // Wipes each stored value before the map frees its memory.
    ~KeyRefWithPromptImpl() {
        for (auto& entry : parameters_) platform::wipe(entry.second);
    }

    void setSessionToken(const std::u16string& token) {
        std::lock_guard<std::mutex> lock(mutex_);
        // operator[] creates the entry when it is missing; the old value is wiped before the
        // assignment overwrites it.
        std::u16string& kept = parameters_[u"sessionToken"];
        platform::wipe(kept);
        kept = token;
    }

    void forgetSessionToken() {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto token = parameters_.find(u"sessionToken");
        if (token == parameters_.end()) return;
        platform::wipe(token->second);
        parameters_.erase(token);
    }

    bool hasSessionToken() {
        std::lock_guard<std::mutex> lock(mutex_);
        return parameters_.count(u"sessionToken") != 0;
    }

    // Returns a copy taken under the lock; sign wipes its copy when done.
    AuthenticationParameters parameters() {
        std::lock_guard<std::mutex> lock(mutex_);
        return parameters_;
    }

private:
    std::mutex mutex_;  // a push prompt's background task stores the token
    AuthenticationParameters parameters_;
};

namespace {

// The system's text for an error code, UTF-8, without the line end; empty when it has none.
std::string systemMessage(DWORD code) {
    std::u16string message = platform::systemMessage(code);
    while (!message.empty() && (message.back() == u'\n' || message.back() == u'\r')) message.pop_back();
    return platform::utf16ToUtf8(message);
}

// Keeps the network condition and the message; the token is not passed on in the result.
AuthenticationResult resultOf(const model::SessionResult& session) {
    return {session.condition, session.message};
}

}  // namespace

KeyRefWithPrompt::KeyRefWithPrompt(model::KeyReference* keyReference)
    : impl_(std::make_shared<KeyRefWithPromptImpl>()), keyReference_(keyReference) {}

bool KeyRefWithPrompt::needsPrompt() {
    const model::InteractionState state = interactionState(*keyReference_);
    // Runs before the state check, so a phone key also picks up a cached token; found is called at
    // most once.
    findSessionToken(*keyReference_, [this](const std::u16string& token) { impl_->setSessionToken(token); });
    // A PROMPT_ON_PHONE key never needs a prompt here; any other key needs one only while it has
    // no session token.
    if (state == model::InteractionState::PROMPT_ON_PHONE) return false;
    return !impl_->hasSessionToken();
}

int32_t KeyRefWithPrompt::promptForPinAndOtp() {
    INT_PTR result;
    {
        // PromptScope is held only while the dialog runs, with this key and no push wait.
        PromptScope scope(this, nullptr);
        result = DialogBoxParamW(moduleHandle(), MAKEINTRESOURCEW(kPinAndOtpDialogId), nullptr,
                                 pinAndOtpDialogProc, 0);
    }
    if (result == IDCANCEL) throw model::BaseException("Usuário cancelou entrada de PIN e OTP");
    // 0 or -1 means the dialog did not run properly. It raises with the system's text for the last
    // error, or returns 0 when that text is empty.
    if (result == 0 || result == -1) {
        const std::string reason = systemMessage(GetLastError());
        if (!reason.empty()) throw model::BaseException(reason);
        return 0;
    }
    return static_cast<int32_t>(result);
}

AuthenticationResult KeyRefWithPrompt::promptForPush() {
    PushWait wait;
    // The tasks' threads keep forks out as the caller's does, but where they wait.
    std::future<AuthenticationResult> request = std::async(std::launch::async, [this] {
        const platform::NoForkScope noFork;
        return authenticateByPush();
    });
    std::future<void> dialog = std::async(std::launch::async, [this, &wait] {
        const platform::NoForkScope noFork;
        PromptScope scope(this, &wait);
        DialogBoxParamW(moduleHandle(), MAKEINTRESOURCEW(kPushWaitDialogId), nullptr, pushWaitDialogProc, 0);
    });
    {
        // The calling thread allows forks only while it blocks here. wait is signalled once the
        // request has finished, and the dialog thread is joined before returning, so wait outlives
        // both tasks.
        const platform::ForkAllowedScope waiting;
        request.wait();
        wait.resultArrived();
        dialog.wait();
    }
    // get rethrows anything authenticateByPush raised.
    return request.get();
}

AuthenticationResult KeyRefWithPrompt::authenticateByPush() {
    model::SessionResult session;
    openPushSession(*keyReference_, session, hostApplicationFileVersion());
    // Only an opened session's token is kept; the local copy is wiped either way.
    if (session.opened()) impl_->setSessionToken(session.token);
    platform::wipe(session.token);
    return resultOf(session);
}

AuthenticationResult KeyRefWithPrompt::authenticateWithPinAndOtp(const AuthenticationParameters& parameters) {
    model::SessionResult session;
    openPinOtpSession(*keyReference_, session, parameters);
    if (session.opened()) impl_->setSessionToken(session.token);
    platform::wipe(session.token);
    return resultOf(session);
}

void KeyRefWithPrompt::sign(const std::u16string& hashAlgorithm, const uint8_t* hash, size_t hashLength,
                            uint8_t* output, size_t capacity) {
    // Signs with a copy, so the lock is not held during signing; Wipe clears the copy on every
    // exit, thrown or not.
    AuthenticationParameters parameters = impl_->parameters();
    struct Wipe {
        AuthenticationParameters& parameters;
        ~Wipe() {
            for (auto& entry : parameters) platform::wipe(entry.second);
        }
    } wipe{parameters};
    // Any other exception passes on unchanged and leaves the token in place.
    try {
        provider::sign(*keyReference_, hashAlgorithm, hash, hashLength, output, capacity, parameters);
    } catch (const model::SignatureRefused&) {
        impl_->forgetSessionToken();  // the service no longer takes it: the next signature asks again
        throw;
    }
}

}  // namespace zentrak::provider
