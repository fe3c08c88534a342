/*
 * Tests how ProxySettings is read from and written to its properties file. Parsing is checked both
 * through loadProxySettings and by building settings from free text with readFrom. Saving is
 * checked on the exact file text: which lines are kept, replaced or appended, that line endings
 * become CRLF, that the password is stored protected, and that a save that cannot replace the file
 * throws. Each test keeps a TempRoot alive while it uses proxyConfigPath.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "platform/files.h"
#include "zentrak/model/Paths.h"
#include "zentrak/model/PropertyFile.h"
#include "zentrak/model/ProxySettings.h"
#include "zentrak/testing/TempRoot.h"

using namespace zentrak::model;
using zentrak::testing::TempRoot;
using zentrak::testing::writeTextFile;

namespace {

// Writes the text to a scratch file, parses it with readProperties, then builds the settings with
// fromProperties. This tests parsing without the configured proxy path. The TempRoot is destroyed
// only after the returned settings have been built.
ProxySettings readFrom(const std::string& text) {
    TempRoot root;
    writeTextFile(root / "p.properties", text);
    return ProxySettings::fromProperties(readProperties(root / "p.properties"));
}

// A missing file reads as "<missing>", so a failed comparison shows the file was absent.
std::string proxyFileText() {
    return platform::readFile(proxyConfigPath()).value_or("<missing>");
}

}  // namespace

TEST(ProxySettings, MissingOrEmptyFileGivesTheSystemsProxy) {
    TempRoot root;
    // Having no file and having an empty file must both give the defaults: enabled, mode "2", no
    // HTTPS address, no initial authentication and an empty password.
    for (const ProxySettings& settings : {loadProxySettings(), readFrom("")}) {
        EXPECT_TRUE(settings.enabled);
        EXPECT_EQ(settings.mode, u"2");
        EXPECT_EQ(settings.httpsAddress, u"");
        EXPECT_FALSE(settings.initialAuthenticate);
        EXPECT_EQ(settings.password, u"");
    }
    // A value of only spaces counts as empty, so mode falls back to "2".
    EXPECT_EQ(readFrom("proxy.mode =    \n").mode, u"2");
}

TEST(ProxySettings, BooleansAreTrueOnlyForTrueInAnyCase) {
    struct Case {
        std::string value;
        bool enabled, initialAuthenticate;
    };
    // "true" in any letter case sets both flags, and any other text clears them. An empty value
    // leaves each flag at its default: enabled stays true and initialAuthenticate stays false.
    const Case cases[] = {
        {"TRUE", true, true},    {"true", true, true},  {"tRuE", true, true},
        {"FALSE", false, false}, {"yes", false, false}, {"", true, false},
    };
    for (const Case& c : cases) {
        // Labels any failure with the value under test.
        SCOPED_TRACE(c.value);
        const ProxySettings settings =
            readFrom("proxy.enable=" + c.value + "\nproxy.initialAutenticate=" + c.value + "\n");
        EXPECT_EQ(settings.enabled, c.enabled);
        EXPECT_EQ(settings.initialAuthenticate, c.initialAuthenticate);
    }
}

TEST(ProxySettings, SavingKeepsOtherLinesReplacesInPlaceAndAppendsTheRest) {
    TempRoot root;
    // The file holds a comment, a proxy.mode line, an unrelated key and a second proxy.mode line,
    // to show what the save keeps, replaces and leaves untouched.
    writeTextFile(proxyConfigPath(), "# proxy of the office\nproxy.mode=1\nother.key = kept\nproxy.mode=9\n");
    ProxySettings settings;
    settings.mode = u"3";
    settings.httpsAddress = u"proxy.example:3128";
    settings.enabled = false;
    saveProxySettings(settings);
    // The first proxy.mode line is rewritten in place as "key = value", and the later duplicate
    // stays as it was. Keys not yet in the file are appended in the order shown, booleans are
    // written as FALSE, and every line ends with CRLF.
    EXPECT_EQ(proxyFileText(),
              "# proxy of the office\r\n"
              "proxy.mode = 3\r\n"
              "other.key = kept\r\n"
              "proxy.mode=9\r\n"
              "proxy.address.http = \r\n"
              "proxy.address.https = proxy.example:3128\r\n"
              "proxy.bypass = \r\n"
              "proxy.enable = FALSE\r\n"
              "proxy.initialAutenticate = FALSE\r\n"
              "proxy.password = \r\n"  // an empty password is an empty value
              "proxy.username = \r\n");
    // Mode reads back as "3" and not "9", so the first of the duplicate keys wins.
    const ProxySettings back = loadProxySettings();
    EXPECT_FALSE(back.enabled);
    EXPECT_EQ(back.mode, u"3");
    EXPECT_EQ(back.httpsAddress, u"proxy.example:3128");
}

TEST(ProxySettings, PasswordIsStoredProtectedAndReadsBack) {
    TempRoot root;
    ProxySettings settings;
    settings.userName = u"maria";
    settings.password = u"S3nh@ secreta çã";
    settings.initialAuthenticate = true;
    saveProxySettings(settings);

    // The plain password text must not appear anywhere in the file.
    const std::string text = proxyFileText();
    EXPECT_EQ(text.find("S3nh@"), std::string::npos);
    const PropertyFile file = readProperties(proxyConfigPath());
    // The stored value is longer than 20 characters, unlike the plain password.
    EXPECT_GT(propertyValue(file, u"proxy.password").size(), 20u);
    EXPECT_EQ(loadProxySettings().password, settings.password);

    // A second save of the same password stores a different text, yet both texts read back to the
    // same password.
    saveProxySettings(settings);  // protected anew, still the same password
    EXPECT_NE(readProperties(proxyConfigPath()).entries.at(u"proxy.password").value,
              file.entries.at(u"proxy.password").value);
    const ProxySettings back = loadProxySettings();
    EXPECT_EQ(back.password, settings.password);
    EXPECT_EQ(back.userName, u"maria");
    EXPECT_TRUE(back.initialAuthenticate);
}

TEST(ProxySettings, APasswordNotInProtectedFormIsTakenAsItStands) {
    // Not base64; base64 that is not protected data; protected data of another user.
    for (const std::string stored :
         {"plain pass!", "c2VjcmV0", "WkRQMQAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"}) {
        // Every stored text here is ASCII, so widening it char by char gives the expected UTF-16
        // password.
        EXPECT_EQ(readFrom("proxy.password = " + stored + "\n").password,
                  std::u16string(stored.begin(), stored.end()));
    }
}

TEST(ProxySettings, AFailedSaveIsReported) {
    TempRoot root;
    // A folder where the file should be: it cannot be replaced.
    zentrak::testing::writeTextFile(proxyConfigPath() + "/blocker", "");
    ProxySettings settings;
    settings.mode = u"1";
    EXPECT_THROW(saveProxySettings(settings), std::exception);
}
