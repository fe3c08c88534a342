/*
 * Checks the move from the former configuration layout to the current one. needsLegacyMigration
 * decides whether work is needed, and migrateLegacyConfiguration converts the identity XML, merges
 * the application settings and copies the proxy settings. The former files are always left in
 * place. formerIdentity and expectedIdentity give the exact input and output text of the identity
 * conversion. Each test runs in the fixture, whose SetUp writes the service settings first, and
 * several tests make a step fail to show what is kept.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "ModelTestSupport.h"
#include "zentrak/model/IdentityFile.h"
#include "zentrak/model/LegacyMigration.h"
#include "zentrak/model/PropertyFile.h"

namespace zentrak::model {
namespace {

using namespace test;
using zentrak::testing::writeTextFile;
namespace fs = std::filesystem;

// Builds a former identity file around the caller's GUID element, which may be empty. It has one
// installation code and two devices; the second has an empty LocalName and an element the
// migration does not know.
std::string formerIdentity(const std::string& guidElement) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
           "<Installation>\n"
           "  " +
           guidElement +
           "\n"
           "  <InstallationCode>inst-7</InstallationCode>\n"
           "  <Hierarchies LastModified=\"\" Expires=\"0\"><FutureVersion><AvailableSince/><VersionString/>"
           "</FutureVersion></Hierarchies>\n"
           "  <Devices LastModified=\"m\">\n"
           "    "
           "<Device><Hash>abcdef0123</Hash><LocalName>Celular</LocalName><FantasyName>Moto</FantasyName>\n"
           "      <KeyReferences><KeyReference><KeyName>k1</KeyName><FriendlyName>F</FriendlyName>"
           "<Certificate>" +
           certificateBase64("Fulano") +
           "</Certificate></KeyReference></KeyReferences>\n"
           "    </Device>\n"
           "    <Device><Hash>99</Hash><LocalName></LocalName><Extra>kept</Extra></Device>\n"
           "  </Devices>\n"
           "</Installation>\n";
}

// Expected text of the converted file. The GUID text becomes PrivateKeyReference, and DesktopInfo
// comes from DesktopInfo::current(), so it matches the machine running the test. The former
// installation moves under PavistoInstallations with a TargetUrl, and empty elements are written
// self-closed with a space. Each LocalName gains the prefix "Pavisto no " and is written after the
// device's other children, so the empty one becomes "Pavisto no ". Unknown elements such as Extra
// are carried over, and an empty LumoraInstallations is added.
std::string expectedIdentity(const std::string& privateKeyReference) {
    const DesktopInfo host = DesktopInfo::current();
    return "<?xml version=\"1.0\"?>\n"
           "<Zentrak>\n"
           "\t<PrivateKeyReference>" +
           privateKeyReference +
           "</PrivateKeyReference>\n"
           "\t<DesktopInfo>\n"
           "\t\t<InstallationName>" +
           toNarrow(host.InstallationName) +
           "</InstallationName>\n"
           "\t\t<OperatingSystem>" +
           toNarrow(host.OperatingSystem) +
           "</OperatingSystem>\n"
           "\t\t<UserName>" +
           toNarrow(host.UserName) +
           "</UserName>\n"
           "\t\t<DomainName>" +
           toNarrow(host.DomainName) +
           "</DomainName>\n"
           "\t</DesktopInfo>\n"
           "\t<PavistoInstallations>\n"
           "\t\t<PavistoInstallation TargetUrl=\"https://tarvium.test/VarnsignerServices/desktop\">\n"
           "\t\t\t<InstallationCode>inst-7</InstallationCode>\n"
           "\t\t\t<Hierarchies LastModified=\"\" Expires=\"0\">\n"
           "\t\t\t\t<FutureVersion>\n"
           "\t\t\t\t\t<AvailableSince />\n"
           "\t\t\t\t\t<VersionString />\n"
           "\t\t\t\t</FutureVersion>\n"
           "\t\t\t</Hierarchies>\n"
           "\t\t\t<Devices LastModified=\"m\">\n"
           "\t\t\t\t<Device>\n"
           "\t\t\t\t\t<Hash>abcdef0123</Hash>\n"
           "\t\t\t\t\t<FantasyName>Moto</FantasyName>\n"
           "\t\t\t\t\t<KeyReferences>\n"
           "\t\t\t\t\t\t<KeyReference>\n"
           "\t\t\t\t\t\t\t<KeyName>k1</KeyName>\n"
           "\t\t\t\t\t\t\t<FriendlyName>F</FriendlyName>\n"
           "\t\t\t\t\t\t\t<Certificate>" +
           certificateBase64("Fulano") +
           "</Certificate>\n"
           "\t\t\t\t\t\t</KeyReference>\n"
           "\t\t\t\t\t</KeyReferences>\n"
           "\t\t\t\t\t<LocalName>Pavisto no Celular</LocalName>\n"
           "\t\t\t\t</Device>\n"
           "\t\t\t\t<Device>\n"
           "\t\t\t\t\t<Hash>99</Hash>\n"
           "\t\t\t\t\t<Extra>kept</Extra>\n"
           "\t\t\t\t\t<LocalName>Pavisto no </LocalName>\n"
           "\t\t\t\t</Device>\n"
           "\t\t\t</Devices>\n"
           "\t\t</PavistoInstallation>\n"
           "\t</PavistoInstallations>\n"
           "\t<LumoraInstallations />\n"
           "</Zentrak>\n";
}

// The members are built before SetUp runs and destroyed after each test.
class LegacyMigrationTest : public ::testing::Test {
protected:
    void SetUp() override { writeServiceSettings(); }

    zentrak::testing::TempRoot root;
    StrategyScope strategies;
};

// Migration is needed only while the former file parses and no current identity file exists; the
// current file's content does not matter, as "anything" shows.
TEST_F(LegacyMigrationTest, NeedsAFormerIdentityThatParsesAndNoCurrentOne) {
    EXPECT_FALSE(needsLegacyMigration());
    writeTextFile(legacyIdentityFilePath(), "<Installation><unclosed></Installation>");
    EXPECT_FALSE(needsLegacyMigration());
    writeTextFile(legacyIdentityFilePath(), formerIdentity("<GUID>g</GUID>"));
    EXPECT_TRUE(needsLegacyMigration());
    writeTextFile(identityFilePath(), "anything");
    EXPECT_FALSE(needsLegacyMigration());
}

// The converted text must match exactly, and the former file must stay byte for byte as it was.
TEST_F(LegacyMigrationTest, ConvertsTheFormerIdentity) {
    writeTextFile(legacyIdentityFilePath(), formerIdentity("<GUID>zentrak-key-1</GUID>"));
    const std::string former = readText(legacyIdentityFilePath());
    migrateLegacyConfiguration();
    EXPECT_EQ(readText(identityFilePath()), expectedIdentity("zentrak-key-1"));
    EXPECT_EQ(readText(legacyIdentityFilePath()), former);
    EXPECT_FALSE(needsLegacyMigration()) << "a second /m does nothing";

    // an ordinary identity file: the first load gives the phone key its KeyID and saves
    std::unique_ptr<Zentrak> zentrak = loadIdentity();
    // The first device is the one named "Celular" in the former file.
    const Device& phone = *zentrak->activePavistoInstallation().Devices.devices.at(0);
    EXPECT_EQ(phone.LocalName, u"Pavisto no Celular");
    EXPECT_FALSE(isZeroKeyId(phone.KeyReferences.at(0).KeyID));
    // Migration writes no KeyID, so the first load assigns one and saves the file again.
    EXPECT_NE(readText(identityFilePath()).find("<KeyID>"), std::string::npos);
}

// With no GUID element, the PrivateKeyReference element is written empty rather than left out.
TEST_F(LegacyMigrationTest, WithoutGuidThePrivateKeyReferenceIsEmpty) {
    writeTextFile(legacyIdentityFilePath(), formerIdentity(""));
    migrateLegacyIdentityFile();
    EXPECT_EQ(readText(identityFilePath()), expectedIdentity(""));
}

// A key in both files takes the former line as written ("tarvium.url=...") in the place of the
// current one, with the current CRLF ending. Comments and other current lines stay. Keys found
// only in the former file are appended in sorted order, "a.key" before "z.key", also with CRLF.
TEST_F(LegacyMigrationTest, FormerServiceSettingsWinOnTheCurrentLines) {
    writeTextFile(applicationConfigPath(),
                  "# current\r\ntarvium.url = https://new.test\r\nlumora.url = l\r\n");
    writeTextFile(legacyApplicationConfigPath(), "tarvium.url=https://old.test\nz.key = 1\na.key = 2\n");
    migrateApplicationConfig();
    EXPECT_EQ(readText(applicationConfigPath()),
              "# current\r\ntarvium.url=https://old.test\r\nlumora.url = l\r\na.key = 2\r\nz.key = 1\r\n");
    EXPECT_TRUE(fs::exists(legacyApplicationConfigPath()));
}

// Without a former file nothing changes. With one, the copy keeps LF endings, a trailing space and
// a byte that is not valid UTF-8.
TEST_F(LegacyMigrationTest, ProxySettingsAreCopiedByteForByte) {
    writeTextFile(proxyConfigPath(), "proxy.mode = 1\r\n");
    migrateProxySettings();  // no former file: the current one stays
    EXPECT_EQ(readText(proxyConfigPath()), "proxy.mode = 1\r\n");

    const std::string former = "proxy.mode=3\nproxy.address.https = p:8080 \n\xE9\n";
    writeTextFile(legacyProxyConfigPath(), former);
    migrateProxySettings();
    EXPECT_EQ(readText(proxyConfigPath()), former);
    EXPECT_EQ(readText(legacyProxyConfigPath()), former);
}

// FileSizeLimit of 1024 makes copying a former file of over 4 KB fail with a filesystem_error
// naming the copy. The current proxy file must keep its content, so a failed copy does not
// truncate it.
TEST_F(LegacyMigrationTest, FailedProxyCopyKeepsTheCurrentSettings) {
    writeTextFile(proxyConfigPath(), "proxy.mode = 1\r\n");
    writeTextFile(legacyProxyConfigPath(), "proxy.mode = 3\r\n" + std::string(4096, '#') + "\r\n");
    FileSizeLimit full(1024);
    try {
        migrateProxySettings();
        FAIL() << "no exception";
    } catch (const fs::filesystem_error& error) {
        EXPECT_NE(std::string(error.what()).find("copy"), std::string::npos) << error.what();
    }
    EXPECT_EQ(readText(proxyConfigPath()), "proxy.mode = 1\r\n");
}

// The machine settings cannot be written: the identity is converted all the same, then the failure
// is raised.
TEST_F(LegacyMigrationTest, IdentityIsConvertedWhenTheMachineSettingsCannotBeWritten) {
    // A directory at the settings path makes writing the merged settings fail.
    writeTextFile(legacyIdentityFilePath(), formerIdentity("<GUID>g</GUID>"));
    writeTextFile(legacyApplicationConfigPath(), "x = 1\n");
    fs::remove(applicationConfigPath());
    fs::create_directory(applicationConfigPath());  // in the way of the settings file
    EXPECT_THROW(migrateLegacyConfiguration(), std::runtime_error);
    // The identity file holds the full converted text even though the call threw.
    EXPECT_EQ(readText(identityFilePath()), expectedIdentity("g"));
}

}  // namespace
}  // namespace zentrak::model
