#pragma once
// The proxy user name and password of the process: typed at the credential prompt, shared by every
// client and thread, kept in memory only (never written anywhere) and guarded by a lock.
#include <cstddef>
#include <string>
#include <utility>

namespace varn::net {

class ProxyCredentials {
public:
    // Buffer capacities in characters, terminator included.
    static constexpr size_t userNameCapacity = 514;
    static constexpr size_t passwordCapacity = 257;

    static ProxyCredentials& instance();

    bool userNameEmpty() const;
    // (user name, password)
    std::pair<std::u16string, std::u16string> get() const;
    // Overwrites both with zeros.
    void clear();

    // Shows the credential prompt with both fields empty and keeps what the user typed. False (and
    // both cleared) when the prompt did not succeed.
    bool prompt();
    // The prompt before a client's first request: shown only when no user name is known yet, once
    // for all the threads that ask at the same time. False when it was shown and did not succeed.
    bool promptUnlessKnown();

private:
    ProxyCredentials() = default;
    struct State;
    static State& state();
};

}  // namespace varn::net
