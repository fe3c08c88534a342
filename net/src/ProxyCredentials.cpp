/*
 * Keeps one process-wide proxy user name and password behind a mutex, and fills them from a system
 * credential dialog. get, clear and userNameEmpty read or reset the shared buffers. prompt shows
 * the dialog to one caller at a time and stores its result. promptUnlessKnown serialises first
 * prompts, so concurrent callers wait and then reuse the name the first one entered.
 */
#include "varn/net/ProxyCredentials.h"

#include <algorithm>
#include <array>
#include <mutex>

#include "platform/credui.h"
#include "platform/forksafe.h"

namespace varn::net {

struct ProxyCredentials::State {
    mutable platform::ForkSafeMutex mutex;
    // Fixed, null-terminated buffers; an all-zero buffer means no credentials are stored.
    std::array<char16_t, userNameCapacity> userName{};
    std::array<char16_t, passwordCapacity> password{};
};

namespace {

// One prompt at a time, and one first prompt for all threads. A prompt that is up in a parent at fork()
// does not hold up the child's.
struct PromptLocks {
    std::mutex prompt;
    std::mutex firstPrompt;
};
platform::PerProcess<PromptLocks> promptLocks;

template <size_t N>
std::u16string textOf(const std::array<char16_t, N>& buffer) {
    // The text ends at the first null, or at the buffer's end if there is none.
    return std::u16string(buffer.data(), std::find(buffer.begin(), buffer.end(), u'\0'));
}

}  // namespace

ProxyCredentials& ProxyCredentials::instance() {
    static ProxyCredentials credentials;
    return credentials;
}

ProxyCredentials::State& ProxyCredentials::state() {
    static State shared;
    return shared;
}

bool ProxyCredentials::userNameEmpty() const {
    std::lock_guard<platform::ForkSafeMutex> lock(state().mutex);
    // Only the name is checked, so a stored name with an empty password counts as known.
    return state().userName[0] == u'\0';
}

std::pair<std::u16string, std::u16string> ProxyCredentials::get() const {
    std::lock_guard<platform::ForkSafeMutex> lock(state().mutex);
    return {textOf(state().userName), textOf(state().password)};
}

void ProxyCredentials::clear() {
    std::lock_guard<platform::ForkSafeMutex> lock(state().mutex);
    state().userName.fill(u'\0');
    state().password.fill(u'\0');
}

bool ProxyCredentials::prompt() {
    const auto promptLock = platform::lockAllowingFork(promptLocks.get().prompt);
    std::array<char16_t, userNameCapacity> userName{};
    std::array<char16_t, passwordCapacity> password{};
    CREDUI_INFOW info{sizeof(CREDUI_INFOW), nullptr, u"Entre com a conta do usuário", u"Pavisto", nullptr};
    BOOL save = FALSE;
    // The dialog writes into local buffers, so the shared state is locked only for the copy and
    // not while the user types; the locals are wiped afterwards.
    const DWORD result = CredUIPromptForCredentialsW(
        &info, u"TheServer", nullptr, 0, userName.data(), static_cast<ULONG>(userName.size()),
        password.data(), static_cast<ULONG>(password.size()), &save,
        CREDUI_FLAGS_GENERIC_CREDENTIALS | CREDUI_FLAGS_ALWAYS_SHOW_UI | CREDUI_FLAGS_DO_NOT_PERSIST);
    std::lock_guard<platform::ForkSafeMutex> lock(state().mutex);
    if (result == NO_ERROR) {
        state().userName = userName;
        state().password = password;
    } else {
        state().userName.fill(u'\0');
        state().password.fill(u'\0');
    }
    userName.fill(u'\0');
    password.fill(u'\0');
    return result == NO_ERROR;
}

bool ProxyCredentials::promptUnlessKnown() {
    const auto lock = platform::lockAllowingFork(promptLocks.get().firstPrompt);
    // A caller that waited on another's first prompt finds the name filled in and returns without
    // asking again.
    if (!userNameEmpty()) return true;
    return prompt();
}

}  // namespace varn::net
