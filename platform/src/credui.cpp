/*
 * Implements CredUIPromptForCredentialsW on top of a replaceable prompt driver: arguments are
 * checked, turned into a CredentialPromptRequest and handed to the installed driver or, when none
 * is set, to the built-in dialog. setCredentialPromptDriver and currentDriver share
 * installedDriver under driverMutex, and the entry point takes a copy before prompting, so that
 * lock is not held while a prompt is up. Prompts themselves are serialized by a per-process mutex.
 * On success the answers are copied, cut to fit, into the caller's buffers.
 */
#include "platform/credui.h"

#include <algorithm>
#include <mutex>

#include "credential_dialog.h"
#include "platform/forksafe.h"
#include "platform/text.h"
#include "platform/winerror.h"
#include "platform/wipe.h"

namespace platform {

namespace {

ForkSafeMutex driverMutex;
CredentialPromptDriver installedDriver;

// One prompt at a time, as with a modal dialog. A prompt that is up in a parent at fork() does not hold
// up the child's.
PerProcess<std::mutex> promptMutex;

CredentialPromptDriver currentDriver() {
    std::lock_guard<ForkSafeMutex> lock(driverMutex);
    return installedDriver;
}

// Copies text into a buffer of capacity characters (terminator included), cut to fit.
void copyInto(const std::u16string& text, PWSTR buffer, ULONG capacity) {
    // capacity is at least 1 here because the entry point rejects zero. For example, capacity 4
    // with "alice" copies "ali" plus a terminator.
    const size_t length = std::min<size_t>(text.size(), capacity - 1);
    std::copy_n(text.data(), length, buffer);
    // Zero-fills everything after the copied text, so none of the buffer's earlier contents
    // remain.
    std::fill(buffer + length, buffer + capacity, u'\0');
}

}  // namespace

void setCredentialPromptDriver(CredentialPromptDriver driver) {
    std::lock_guard<ForkSafeMutex> lock(driverMutex);
    installedDriver = std::move(driver);
}

}  // namespace platform

DWORD CredUIPromptForCredentialsW(PCREDUI_INFOW uiInfo, PCWSTR targetName, PCtxtHandle /*reserved*/,
                                  DWORD authError, PWSTR userName, ULONG userNameMaxChars, PWSTR password,
                                  ULONG passwordMaxChars, BOOL* save, DWORD flags) {
    // Both maxima include the terminator, hence the +1. A null target is accepted only for generic
    // credentials.
    if (!userName || !password || userNameMaxChars == 0 || passwordMaxChars == 0 ||
        userNameMaxChars > CREDUI_MAX_USERNAME_LENGTH + 1 ||
        passwordMaxChars > CREDUI_MAX_PASSWORD_LENGTH + 1 ||
        (!targetName && !(flags & CREDUI_FLAGS_GENERIC_CREDENTIALS)) ||
        (uiInfo && uiInfo->cbSize != sizeof(CREDUI_INFOW))) {
        return ERROR_INVALID_PARAMETER;
    }
    const auto driver = platform::currentDriver();

    platform::CredentialPromptRequest request;
    if (uiInfo) {
        request.caption = platform::wideText(uiInfo->pszCaptionText);
        request.message = platform::wideText(uiInfo->pszMessageText);
    }
    request.targetName = platform::wideText(targetName);
    // The initial user name is read up to the first NUL, or all userNameMaxChars characters when
    // there is none.
    request.userName.assign(userName, std::find(userName, userName + userNameMaxChars, u'\0'));
    request.authError = authError;
    request.flags = flags;
    request.userNameMaxChars = userNameMaxChars;
    request.passwordMaxChars = passwordMaxChars;

    platform::CredentialPromptAnswer answer;
    {
        // The lock covers only the prompt itself, so building the request and copying the results
        // happen outside it.
        const auto lock = platform::lockAllowingFork(platform::promptMutex.get());
        answer = driver ? driver(request) : platform::showCredentialDialog(request);
    }
    // The buffers and save are written only on success; on failure the caller's buffers keep what
    // they held.
    if (answer.result == NO_ERROR) {
        platform::copyInto(answer.userName, userName, userNameMaxChars);
        platform::copyInto(answer.password, password, passwordMaxChars);
        if (save) *save = answer.save ? TRUE : FALSE;
    }
    // The password copy is wiped whatever the result, since answer goes out of scope next.
    platform::wipe(answer.password);
    return answer.result;
}
