#pragma once
// Tests against the fake Lumora services: the settings point at it, the installation key is a key made
// at test time and placed in the user's CNG key store (requests are signed there, as the programs
// sign them), and the clock is fake.
#include <sys/stat.h>

#include <string>

#include "FakeServiceTest.h"
#include "platform/files.h"
#include "platform/locations.h"
#include "zentrak/model/DesktopInfo.h"
#include "zentrak/model/Exceptions.h"
#include "zentrak/model/LumoraClient.h"
#include "zentrak/model/Text.h"
#include "zentrak/testing/FakeLumora.h"
#include "zentrak/testing/HexText.h"
#include "zentrak/testing/RequestSignatures.h"

namespace zentrak::model::test {

inline const std::u16string kLumoraKeyName = u"Zentrak.5a4b3c2d-1e0f-4a9b-8c7d-6e5f4a3b2c1d";

// A key written into the CNG key store by hand (keys/cng/<hex of the UTF-8 name>.pem, 0600).
inline void storeCngKey(const std::u16string& name, EVP_PKEY* key) {
    const std::string file = zentrak::testing::hexOf(toNarrow(name));
    const std::string keys = platform::locationPath(platform::Location::Keys);
    const std::string folder = keys + "/cng";
    platform::makeFolders(folder);
    ::chmod(keys.c_str(), 0700);
    ::chmod(folder.c_str(), 0700);
    const std::string path = folder + "/" + file + ".pem";
    platform::writeFileAtomically(path, zentrak::testing::privateKeyPem(key));
    ::chmod(path.c_str(), 0600);
}

class LumoraTest : public FakeServiceTest<zentrak::testing::FakeLumora> {
protected:
    LumoraTest() {
        storeCngKey(kLumoraKeyName, key.get());
        zentrak.PrivateKeyReference = kLumoraKeyName;
    }

    static DesktopInfo desktop() {
        return DesktopInfo{u"ESTACAO-07", u"Windows 10", u"joão", u"empresa.local"};
    }

    static LumoraCredentials credentials(const zentrak::testing::FakeLumoraUserSpec& spec = {}) {
        return LumoraCredentials{toWide(spec.email), toWide(spec.organizationSubdomain),
                                 toWide(spec.password)};
    }

    static zentrak::testing::FakeLumoraUserSpec fastUser(int keys = 1) {
        zentrak::testing::FakeLumoraUserSpec spec;
        spec.keys = keys;
        spec.keyBits = 1024;
        return spec;
    }

    // Logs in and registers the ready-made user; the installation joins the identity.
    LumoraInstallation& linkAccount() {
        LumoraRegistrationResult registered =
            LumoraInstallation::loginAndRegister(credentials(), kLumoraKeyName, desktop());
        if (!registered.succeeded()) throw std::runtime_error("registration failed: " + registered.message);
        zentrak.LumoraInstallations.push_back(registered.installation);
        zentrak.setOwner();
        return *registered.installation;
    }

    std::string desktopCode(const LumoraInstallation& installation) const {
        return toNarrow(installation.DesktopCode);
    }
};

}  // namespace zentrak::model::test
