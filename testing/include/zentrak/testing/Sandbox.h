#pragma once
// The sandbox: the fake Tarvium desktop service and the fake Lumora services on loopback, with a
// ready-made phone and a ready-made Lumora user with a wallet, in the current ZENTRAK_ROOT. It writes
// the settings file there that points at them, trusts the test CA in that root's "ROOT" store, and
// writes the demo credentials (password, PIN, one-time password) into a file of the root readable by
// the user alone. The program zentrak_sandbox runs one until it is interrupted; tests start one
// in-process.
#include <map>
#include <memory>
#include <string>

#include "zentrak/testing/FakeLumora.h"
#include "zentrak/testing/FakeTarvium.h"

namespace zentrak::testing {

class Sandbox {
public:
    // Needs ZENTRAK_ROOT to be set: a sandbox never touches the user's own settings or stores.
    Sandbox();
    ~Sandbox();
    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;

    const std::string& root() const { return root_; }
    // ProgramData/Zentrak/applicationConfig-2.properties of the root.
    const std::string& settingsPath() const { return settingsPath_; }
    // "sandbox-credentials.txt" in the root, mode 0600.
    const std::string& credentialsPath() const { return credentialsPath_; }
    // The "name = value" lines of that file ("lumora.password", "lumora.pin", "phone.identityCode"...).
    std::map<std::string, std::string> credentials() const;

    FakeTarvium& tarvium() { return *tarvium_; }
    FakeLumora& lumora() { return *lumora_; }
    const FakePhone& phone() const { return phone_; }
    const FakeLumoraUser& user() const { return user_; }

    // What was started, one item a line; never a password, PIN or one-time password.
    std::string summary() const;

private:
    std::string root_;
    std::string settingsPath_;
    std::string credentialsPath_;
    std::unique_ptr<FakeTarvium> tarvium_;
    std::unique_ptr<FakeLumora> lumora_;
    FakePhone phone_;
    FakeLumoraUser user_;
};

}  // namespace zentrak::testing
