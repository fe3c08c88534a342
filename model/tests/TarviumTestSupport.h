/*
 * Fixture for tests against the fake Tarvium service. The constructor installs a signer for the
 * installation key and points the identity's private key reference at that key, so signed requests
 * work before any test body runs. registerInstallation then registers this desktop at the fake and
 * adds the new installation to the identity. The other helpers build the desktop description and
 * phone specs for the fake, and read the current time from the platform clock.
 */
#pragma once
// Tests against the fake Tarvium desktop service: the settings point at it, the installation key is a
// key made at test time, and the clock is fake so polling takes no real time.
#include <string>

#include "FakeServiceTest.h"
#include "zentrak/model/CreateOnServerResult.h"
#include "zentrak/model/DesktopInfo.h"
#include "zentrak/model/Exceptions.h"
#include "zentrak/model/Text.h"
#include "zentrak/testing/FakeTarvium.h"
#include "zentrak/testing/RequestSignatures.h"

namespace zentrak::model::test {

inline const std::u16string kInstallationKeyName = u"Zentrak.0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9";

using zentrak::testing::publicKeyPem;

class TarviumTest : public FakeServiceTest<zentrak::testing::FakeTarvium> {
protected:
    TarviumTest() {
        // Only kInstallationKeyName resolves and any other name throws. The signature is SHA-256
        // over the data bytes with the fixture's key, returned as raw bytes.
        setInstallationKeySigner(
            [key = key](const std::vector<unsigned char>& data, const std::u16string& name) {
                if (name != kInstallationKeyName) throw BaseException("Chave não encontrada");
                const std::string signature =
                    zentrak::testing::signSha256(key.get(), std::string(data.begin(), data.end()));
                return std::vector<unsigned char>(signature.begin(), signature.end());
            });
        zentrak.PrivateKeyReference = kInstallationKeyName;
    }

    static DesktopInfo desktop() {
        return DesktopInfo{u"ESTACAO-01", u"Windows 10", u"joão", u"empresa.local"};
    }

    // Registers the computer at the fake and adds the installation to the identity.
    PavistoInstallation& registerInstallation() {
        CreateOnServerResult created =
            PavistoInstallation::createOnServer(desktop(), publicKeyPem(key.get()));
        // A non-empty message means the fake refused the registration, so the test stops here.
        if (!created.message.empty()) throw std::runtime_error("registration failed: " + created.message);
        zentrak.PavistoInstallations.push_back(std::move(created.installation));
        // setOwner follows the push, as the tests do after each change to the installation lists.
        zentrak.setOwner();
        return zentrak.PavistoInstallations.back();
    }

    std::string code(const PavistoInstallation& installation) const {
        return toNarrow(installation.InstallationCode);
    }

    static zentrak::testing::FakePhoneSpec phone(const std::string& name, const std::string& deviceCode,
                                                 const std::string& identityCode = "12345678909") {
        zentrak::testing::FakePhoneSpec spec;
        spec.deviceName = name;
        spec.deviceCode = deviceCode;
        spec.identityCode = identityCode;
        spec.keyBits = 1024;
        return spec;
    }

    // Whole seconds since the epoch, truncated, read from the same platform::clock() that the
    // fixture fakes.
    int64_t now() const {
        return std::chrono::duration_cast<std::chrono::seconds>(
                   platform::clock()->systemNow().time_since_epoch())
            .count();
    }
};

}  // namespace zentrak::model::test
