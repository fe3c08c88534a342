#include "varn/net/ProxyCredentials.h"

#include <algorithm>
#include <array>
#include <mutex>

#include "platform/credui.h"

namespace varn::net {

struct ProxyCredentials::State {
    mutable std::mutex mutex;
    std::array<char16_t, userNameCapacity> userName{};
    std::array<char16_t, passwordCapacity> password{};
    // One prompt at a time.
    std::mutex promptMutex;
};

namespace {

template <size_t N>
std::u16string textOf(const std::array<char16_t, N>& buffer) {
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
    std::lock_guard<std::mutex> lock(state().mutex);
    return state().userName[0] == u'\0';
}

std::pair<std::u16string, std::u16string> ProxyCredentials::get() const {
    std::lock_guard<std::mutex> lock(state().mutex);
    return {textOf(state().userName), textOf(state().password)};
}

void ProxyCredentials::clear() {
    std::lock_guard<std::mutex> lock(state().mutex);
    state().userName.fill(u'\0');
    state().password.fill(u'\0');
}

bool ProxyCredentials::prompt() {
    std::lock_guard<std::mutex> promptLock(state().promptMutex);
    std::array<char16_t, userNameCapacity> userName{};
    std::array<char16_t, passwordCapacity> password{};
    CREDUI_INFOW info{sizeof(CREDUI_INFOW), nullptr, u"Entre com a conta do usuário", u"Pavisto", nullptr};
    BOOL save = FALSE;
    const DWORD result = CredUIPromptForCredentialsW(
        &info, u"TheServer", nullptr, 0, userName.data(), static_cast<ULONG>(userName.size()),
        password.data(), static_cast<ULONG>(password.size()), &save,
        CREDUI_FLAGS_GENERIC_CREDENTIALS | CREDUI_FLAGS_ALWAYS_SHOW_UI | CREDUI_FLAGS_DO_NOT_PERSIST);
    std::lock_guard<std::mutex> lock(state().mutex);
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
    static std::mutex initialPrompt;
    std::lock_guard<std::mutex> lock(initialPrompt);
    if (!userNameEmpty()) return true;
    return prompt();
}

}  // namespace varn::net
