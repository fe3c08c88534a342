#pragma once
// What the players need around the provider: a temporary root with the sandbox's fake services, this
// computer registered at them with the sandbox's phone and Lumora account linked (wallet in mode
// "local"), the identity saved, and the built provider registered there by its DllRegisterServer.
#include <memory>
#include <string>

#include "zentrak/testing/FakeClock.h"
#include "zentrak/testing/Sandbox.h"
#include "zentrak/testing/TempRoot.h"

namespace zentrak::provider::test {

class SignedInRoot {
public:
    // withIdentity false: the root holds the provider's registration and nothing else.
    explicit SignedInRoot(bool withIdentity = true);
    ~SignedInRoot();

    zentrak::testing::Sandbox& sandbox() { return *sandbox_; }
    // Lets every session token the provider holds expire.
    void expireSessions() { clock_.clock().advance(std::chrono::minutes(31)); }
    // The dialog host's script that types the Lumora user's PIN and one-time password and presses OK.
    std::string pinDialogScript() const;

    // Names of the keys of the identity: the phone's, the wallet's, and a copy of the phone's key
    // under a name with a Latin-1 letter (found by name; it cannot sign).
    std::string phoneKeyName;
    std::string lumoraKeyName;
    std::string latinKeyName;  // UTF-8

private:
    zentrak::testing::TempRoot root_;
    zentrak::testing::FakeClockScope clock_;
    std::unique_ptr<zentrak::testing::Sandbox> sandbox_;
};

// Calls the built library's DllRegisterServer in the current root; S_OK expected.
void registerProvider();

}  // namespace zentrak::provider::test
