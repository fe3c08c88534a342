/*
 * Runs the model against a local Sandbox of the services. The first test starts a Sandbox inside a
 * temporary root and checks three things: the application settings and service addresses point at
 * it, its credentials file is readable only by its owner, and the file's secrets stay out of the
 * printed summary. It then registers an installation, links the sandbox's ready-made phone,
 * registers the ready-made Lumora user and expects one key reference from each. The second test
 * expects the Sandbox to throw when ZENTRAK_ROOT is unset. readSettings parses the credentials
 * file that the first test takes its secrets from.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <sstream>

#include "ModelTestSupport.h"
#include "zentrak/model/IdentityFile.h"
#include "zentrak/model/IdentityOperations.h"
#include "zentrak/model/LumoraClient.h"
#include "zentrak/testing/FakeClock.h"
#include "zentrak/testing/Sandbox.h"

namespace zentrak::model {
namespace {

// "name = value" lines.
std::map<std::string, std::string> readSettings(const std::string& path) {
    std::map<std::string, std::string> values;
    std::istringstream lines(test::readText(path));
    for (std::string line; std::getline(lines, line);) {
        // The split is at the first " = ", so a value may itself contain " = ". Blank lines, lines
        // starting with '#' and lines without the separator are skipped, and a repeated name keeps
        // its last value.
        const size_t equals = line.find(" = ");
        if (line.empty() || line[0] == '#' || equals == std::string::npos) continue;
        // Adding 3 skips the separator: for "a = b", equals is 1 and the value starts at index 4.
        values[line.substr(0, equals)] = line.substr(equals + 3);
    }
    return values;
}

TEST(Sandbox, StartsAndTheComputerRegistersLinksThePhoneAndTheAccountAgainstIt) {
    zentrak::testing::TempRoot root;
    zentrak::testing::FakeClockScope clock;  // the phone's authorisation is polled without waiting
    {
        zentrak::testing::Sandbox sandbox;
        // Dropped once the sandbox exists, so that the addresses compared below are read again
        // rather than kept from before.
        forgetServiceAddresses();

        // The settings point at the sandbox; the demo secrets are in a file of the user's alone and
        // nowhere in what the sandbox prints.
        EXPECT_EQ(sandbox.settingsPath(), applicationConfigPath());
        EXPECT_EQ(toNarrow(serviceBaseUrl()), sandbox.tarvium().serviceBaseUrl());
        EXPECT_EQ(toNarrow(lumoraServiceHost()), sandbox.lumora().host());
        struct stat status {};
        ASSERT_EQ(::stat(sandbox.credentialsPath().c_str(), &status), 0);
        // The mask keeps only the permission bits, so a file left at 0640 would compare as 0640
        // and fail.
        EXPECT_EQ(status.st_mode & 0777, 0600u);
        const auto secrets = readSettings(sandbox.credentialsPath());
        const std::string summary = sandbox.summary();
        for (const char* secret : {"lumora.password", "lumora.pin", "lumora.otp"}) {
            ASSERT_FALSE(secrets.at(secret).empty()) << secret;
            // The non-empty assertion comes first because an empty secret would be found at
            // position 0 of any summary.
            EXPECT_EQ(summary.find(secrets.at(secret)), std::string::npos) << secret;
        }
        EXPECT_NE(summary.find(sandbox.credentialsPath()), std::string::npos);

        // Registration over TLS verified against the sandbox's CA in the root's "ROOT" store.
        CreateInstallationResult created =
            createPavistoInstallation(DesktopInfo{u"ESTACAO-01", u"Debian", u"ana", u"empresa.local"});
        ASSERT_TRUE(created.identity) << created.message;
        Zentrak& identity = *created.identity;
        // Exactly one installation reached the sandbox's Tarvium service, and the identity was
        // written to disk.
        ASSERT_EQ(sandbox.tarvium().installations().size(), 1u);
        EXPECT_TRUE(identityFileExists());

        // The ready-made phone is offered for its identity and approves the link.
        PavistoInstallation& installation = identity.activePavistoInstallation();
        const IdentityQuery query{toWide(secrets.at("phone.identityCode")),
                                  toWide(secrets.at("phone.identityType"))};
        const AuthorizableDevicesResult offered = installation.listAuthorizableDevices(query);
        ASSERT_EQ(offered.devices.size(), 1u) << offered.message;
        EXPECT_EQ(toNarrow(offered.devices[0].deviceCode), sandbox.phone().deviceCode);
        // The cancel callback never asks to stop and confirmed names are ignored; FakeClockScope
        // turns the polling pauses into no real waiting.
        const AuthorizationResult linked = installation.waitForAuthorization(
            query, offered.devices, kLinkDevices, [] { return false; }, [](const std::u16string&) {});
        ASSERT_EQ(linked.waits.size(), 1u) << linked.message;
        EXPECT_TRUE(linked.waits[0].authorized);

        // The ready-made Lumora user from the credentials file.
        const OperationResult account = identity.registerLumoraInstallation(
            LumoraCredentials{toWide(secrets.at("lumora.email")), toWide(secrets.at("lumora.organization")),
                              toWide(secrets.at("lumora.password"))});
        ASSERT_TRUE(account.succeeded()) << account.message;

        const OperationResult refreshed = identity.refreshCertificates();
        ASSERT_TRUE(refreshed.succeeded()) << refreshed.message;
        const std::vector<KeyReference*> references = identity.keyReferences();
        // The phone's reference comes first and the Lumora user's second, each matched to the
        // first key of its source.
        ASSERT_EQ(references.size(), 2u);
        EXPECT_EQ(toNarrow(references[0]->KeyName), sandbox.phone().keys.at(0).keyName);
        EXPECT_EQ(toNarrow(references[1]->KeyName), sandbox.user().keys.at(0).keyName);
    }
    // Repeated after the sandbox's scope has closed, so its addresses are not carried into later
    // tests.
    forgetServiceAddresses();
}

TEST(Sandbox, NeedsItsOwnRoot) {
    const char* previous = std::getenv("ZENTRAK_ROOT");
    const std::string saved = previous ? previous : "";
    ::unsetenv("ZENTRAK_ROOT");
    // ZENTRAK_ROOT is saved and unset only around this constructor call, then set again.
    EXPECT_THROW(zentrak::testing::Sandbox(), std::runtime_error);
    ::setenv("ZENTRAK_ROOT", saved.c_str(), 1);
}

}  // namespace
}  // namespace zentrak::model
