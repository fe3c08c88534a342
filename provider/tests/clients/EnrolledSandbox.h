#pragma once
// The sandbox's fake services in this process, in a fresh ZENTRAK_ROOT where the computer is registered,
// the sandbox's phone is linked and its Lumora account too, and the certificates of both are in the
// identity file: what a PKCS#11 client started with this ZENTRAK_ROOT sees.
#include <map>
#include <string>

#include "zentrak/testing/Sandbox.h"
#include "zentrak/testing/TempRoot.h"

namespace zentrak::provider::pkcs11::test {

class EnrolledSandbox {
public:
    EnrolledSandbox();
    ~EnrolledSandbox();

    const std::string& root() const { return root_.path(); }
    zentrak::testing::Sandbox& sandbox() { return sandbox_; }
    // The demo credentials ("lumora.pin", "lumora.otp", ...).
    const std::map<std::string, std::string>& credentials() const { return credentials_; }
    // The 20-byte ids of the phone's key and of the wallet's key, as 40 hexadecimal digits.
    const std::string& phoneKeyId() const { return phoneKeyId_; }
    const std::string& lumoraKeyId() const { return lumoraKeyId_; }

private:
    zentrak::testing::TempRoot root_;
    zentrak::testing::Sandbox sandbox_;
    std::map<std::string, std::string> credentials_;
    std::string phoneKeyId_;
    std::string lumoraKeyId_;
};

}  // namespace zentrak::provider::pkcs11::test
