/*
 * Round-trips the identity file, an XML document rooted at Zentrak that holds desktop details,
 * Pavisto installations with hierarchies and devices, and Lumora installations with wallets. The
 * fixture writes text in exactly the writer's form, so loading and then saving must give it back
 * byte for byte. loadIdentityFile reports through its changed flag whether reading altered the
 * identity, as when a device key lacks a KeyID or the configured service's installation is
 * refreshed, and loadIdentity writes the file back in that case. Failure paths cover a missing or
 * empty file, a save that fails mid-write or cannot take its lock, and a fork made while a save
 * waits for another process's flock.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "ModelTestSupport.h"
#include "platform/forksafe.h"
#include "zentrak/model/Exceptions.h"
#include "zentrak/model/IdentityFile.h"
#include "zentrak/testing/Eventually.h"
#include "zentrak/testing/ForkWatchdog.h"

namespace zentrak::model {
namespace {

using namespace test;
using zentrak::testing::writeTextFile;

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    // The search resumes after the inserted text, so a replacement that contains from is not
    // replaced again. Replacing "a" with "aa" in "a" gives "aa" and stops there.
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// Builds one KeyReference element at the given indent, using name as both KeyName and FriendlyName
// and turning certificate, a common name, into certificate text.
std::string keyReference(const std::string& indent, const std::string& name, const std::string& certificate,
                         const std::string& keyIdElement) {
    std::string text = indent + "<KeyReference>\n";
    text += indent + "\t<KeyName>" + name + "</KeyName>\n";
    text += indent + "\t<FriendlyName>" + name + "</FriendlyName>\n";
    text += indent + "\t<Certificate>" + certificateBase64(certificate) + "</Certificate>\n";
    // The KeyID element is copied as given and left out when empty, which lets tests write a key
    // with no KeyID at all.
    if (!keyIdElement.empty()) text += indent + "\t" + keyIdElement + "\n";
    text += indent + "</KeyReference>\n";
    return text;
}

// An identity as the writer writes it, with every element form: texts with content, empty texts,
// empty lists, escaped markup and accented letters. TARGET is the Pavisto installation's address.
std::string fixture(const std::string& target, const std::string& deviceKeyId,
                    const std::string& walletKeyId) {
    // deviceKeyId goes into the first phone key and walletKeyId into the only wallet key. The
    // second phone key always carries its own KeyID. The second Lumora installation and the Tablet
    // device have only empty texts and lists, so those forms round-trip too.
    std::string text =
        "<?xml version=\"1.0\"?>\n"
        "<Zentrak>\n"
        "\t<PrivateKeyReference>zentrak-key-7f3a</PrivateKeyReference>\n"
        "\t<DesktopInfo>\n"
        "\t\t<InstallationName>ESTACAO01</InstallationName>\n"
        "\t\t<OperatingSystem>Windows 10</OperatingSystem>\n"
        "\t\t<UserName>joão</UserName>\n"
        "\t\t<DomainName></DomainName>\n"
        "\t</DesktopInfo>\n"
        "\t<PavistoInstallations>\n"
        "\t\t<PavistoInstallation TargetUrl=\"" +
        target +
        "\">\n"
        "\t\t\t<InstallationCode>inst-42</InstallationCode>\n"
        "\t\t\t<Hierarchies LastModified=\"Tue, 01 Apr 2025 10:00:00 GMT\" Expires=\"1743501600\">\n"
        "\t\t\t\t<Hierarchy>\n"
        "\t\t\t\t\t<DisplayName>CPF &amp; RG</DisplayName>\n"
        "\t\t\t\t\t<Code>cpf</Code>\n"
        "\t\t\t\t\t<Fields>\n"
        "\t\t\t\t\t\t<Field>\n"
        "\t\t\t\t\t\t\t<Mask>999.999.999-99</Mask>\n"
        "\t\t\t\t\t\t\t<RegexValidator>^[0-9]{11}$</RegexValidator>\n"
        "\t\t\t\t\t\t</Field>\n"
        "\t\t\t\t\t\t<Field>\n"
        "\t\t\t\t\t\t\t<Mask>a?</Mask>\n"
        "\t\t\t\t\t\t\t<RegexValidator>&lt;x&gt;</RegexValidator>\n"
        "\t\t\t\t\t\t</Field>\n"
        "\t\t\t\t\t</Fields>\n"
        "\t\t\t\t</Hierarchy>\n"
        "\t\t\t\t<Hierarchy>\n"
        "\t\t\t\t\t<DisplayName>Sem campos</DisplayName>\n"
        "\t\t\t\t\t<Code></Code>\n"
        "\t\t\t\t\t<Fields />\n"
        "\t\t\t\t</Hierarchy>\n"
        "\t\t\t\t<FutureVersion>\n"
        "\t\t\t\t\t<AvailableSince>2025-01-01</AvailableSince>\n"
        "\t\t\t\t\t<VersionString>2.2.0.0</VersionString>\n"
        "\t\t\t\t</FutureVersion>\n"
        "\t\t\t</Hierarchies>\n"
        "\t\t\t<Devices LastModified=\"&quot;a&quot; &amp; &lt;b\">\n"
        "\t\t\t\t<Device>\n"
        "\t\t\t\t\t<Hash>abcdef0123456</Hash>\n"
        "\t\t\t\t\t<FantasyName>Moto \"G\" &lt;5&gt;</FantasyName>\n"
        "\t\t\t\t\t<LocalName>Celular do João</LocalName>\n"
        "\t\t\t\t\t<KeyReferences>\n" +
        keyReference("\t\t\t\t\t\t", "phone-key-1", "Fulano de Tal", deviceKeyId) +
        keyReference("\t\t\t\t\t\t", "phone-key-2", "Beltrano",
                     "<KeyID>00112233445566778899aabbccddeeff00112233</KeyID>") +
        "\t\t\t\t\t</KeyReferences>\n"
        "\t\t\t\t</Device>\n"
        "\t\t\t\t<Device>\n"
        "\t\t\t\t\t<Hash>99887766</Hash>\n"
        "\t\t\t\t\t<FantasyName>Tablet</FantasyName>\n"
        "\t\t\t\t\t<LocalName>Pavisto no Tablet</LocalName>\n"
        "\t\t\t\t\t<KeyReferences />\n"
        "\t\t\t\t</Device>\n"
        "\t\t\t</Devices>\n"
        "\t\t</PavistoInstallation>\n"
        "\t</PavistoInstallations>\n"
        "\t<LumoraInstallations>\n"
        "\t\t<LumoraInstallation TargetUrl=\"lumora.test\">\n"
        "\t\t\t<UserID>u-1</UserID>\n"
        "\t\t\t<UserName>Maria</UserName>\n"
        "\t\t\t<OrganizationID>o-9</OrganizationID>\n"
        "\t\t\t<OrganizationName>Empresa Ltda</OrganizationName>\n"
        "\t\t\t<DesktopCode>dc-5</DesktopCode>\n"
        "\t\t\t<AuthorizationMode>push</AuthorizationMode>\n"
        "\t\t\t<Wallet LastModified=\"Wed, 02 Apr 2025 08:00:00 GMT\">\n"
        "\t\t\t\t<KeyReferences>\n" +
        keyReference("\t\t\t\t\t", "0a 1b;CN=Emissor", "Maria Silva", walletKeyId) +
        "\t\t\t\t</KeyReferences>\n"
        "\t\t\t</Wallet>\n"
        "\t\t</LumoraInstallation>\n"
        "\t\t<LumoraInstallation TargetUrl=\"\">\n"
        "\t\t\t<UserID></UserID>\n"
        "\t\t\t<UserName></UserName>\n"
        "\t\t\t<OrganizationID></OrganizationID>\n"
        "\t\t\t<OrganizationName></OrganizationName>\n"
        "\t\t\t<DesktopCode></DesktopCode>\n"
        "\t\t\t<AuthorizationMode></AuthorizationMode>\n"
        "\t\t\t<Wallet LastModified=\"\">\n"
        "\t\t\t\t<KeyReferences />\n"
        "\t\t\t</Wallet>\n"
        "\t\t</LumoraInstallation>\n"
        "\t</LumoraInstallations>\n"
        "</Zentrak>\n";
    return text;
}

const std::string kOther = "https://other.test/VarnsignerServices/desktop";
// kActive is the target that the written settings make the configured service, so only an
// installation with this address counts as active and is refreshed. kOther is never refreshed.
const std::string kActive = "https://tarvium.test/VarnsignerServices/desktop";
const std::string kKeyId = "<KeyID>000aff0000000000000000000000000000000000</KeyID>";
const std::string kWalletKeyId = "<KeyID>ffffffffffffffffffffffffffffffffffffffff</KeyID>";

class IdentityFileTest : public ::testing::Test {
protected:
    // The settings must exist before any load, since the load compares each installation's target
    // with them.
    void SetUp() override { writeServiceSettings(); }
    void writeIdentity(const std::string& text) { writeTextFile(identityFilePath(), text); }

    // Each test gets a fresh root, so the identity file and its lock never carry over between
    // tests.
    zentrak::testing::TempRoot root;
    // The loaded keys must point at these strategies, as ReadsEveryRecord checks.
    StrategyScope strategies;
};

// Both targets are tried. With a RefreshRecorder in scope, loading the active one does not alter
// what the later save writes.
TEST_F(IdentityFileTest, LoadAndSaveGiveTheSameFileByteForByte) {
    for (const std::string& target : {kOther, kActive}) {
        const std::string original = fixture(target, kKeyId, kWalletKeyId);
        writeIdentity(original);
        RefreshRecorder refresh;
        std::unique_ptr<Zentrak> zentrak = loadIdentity();
        saveIdentityFile(*zentrak);
        EXPECT_EQ(readText(identityFilePath()), original) << target;
    }
}

TEST_F(IdentityFileTest, ReadsEveryRecord) {
    writeIdentity(fixture(kActive, kKeyId, kWalletKeyId));
    bool changed = false;
    std::unique_ptr<Zentrak> zentrak = loadIdentityFile(changed);
    EXPECT_FALSE(changed);
    EXPECT_EQ(zentrak->PrivateKeyReference, u"zentrak-key-7f3a");
    EXPECT_EQ(zentrak->DesktopInfo.UserName, u"joão");
    ASSERT_EQ(zentrak->PavistoInstallations.size(), 1u);
    // Picks the installation whose TargetUrl is kActive.
    PavistoInstallation& installation = zentrak->activePavistoInstallation();
    EXPECT_EQ(installation.InstallationCode, u"inst-42");
    // Expires is read from the Hierarchies attribute as a number.
    EXPECT_EQ(installation.Hierarchies.Expires, 1743501600u);
    ASSERT_EQ(installation.Hierarchies.hierarchies.size(), 2u);
    EXPECT_EQ(installation.Hierarchies.hierarchies[0].DisplayName, u"CPF & RG");
    // Escaped markup comes back decoded: "&lt;x&gt;" becomes "<x>".
    EXPECT_EQ(installation.Hierarchies.hierarchies[0].Fields[1].RegexValidator, u"<x>");
    // The FutureVersion element inside Hierarchies is held apart from the hierarchy list and
    // reached through the identity.
    EXPECT_EQ(zentrak->futureVersion().VersionString, u"2.2.0.0");
    ASSERT_EQ(installation.Devices.devices.size(), 2u);
    const Device& phone = *installation.Devices.devices[0];
    EXPECT_EQ(phone.FantasyName, u"Moto \"G\" <5>");
    // A device has no code of its own; its desktopCode is its installation's InstallationCode.
    EXPECT_EQ(phone.desktopCode(), u"inst-42");
    ASSERT_EQ(phone.KeyReferences.size(), 2u);
    EXPECT_EQ(keyIdToHex(phone.KeyReferences[0].KeyID), u"000aff0000000000000000000000000000000000");
    EXPECT_EQ(phone.KeyReferences[0].Certificate.commonName(), "Fulano de Tal");

    // back pointers and strategies
    EXPECT_EQ(phone.owner, zentrak.get());
    // Each key points back to its group and to the identity. Its strategy follows the kind of
    // group: Pavisto for phone keys and Lumora for wallet keys.
    EXPECT_EQ(phone.KeyReferences[0].owner, static_cast<const KeyGroup*>(&phone));
    EXPECT_EQ(phone.KeyReferences[0].ptrZentrak_, zentrak.get());
    EXPECT_EQ(phone.KeyReferences[0].strategy, &strategies.pavisto);
    const auto& lumora = zentrak->LumoraInstallations[0];
    EXPECT_EQ(lumora->owner, zentrak.get());
    EXPECT_EQ(lumora->Wallet->owner, lumora.get());
    // The wallet's display name is composed from the account's UserName and OrganizationName.
    EXPECT_EQ(lumora->Wallet->displayName(), u"Lumora de Maria (Empresa Ltda)");
    EXPECT_EQ(lumora->Wallet->desktopCode(), u"dc-5");
    const KeyReference& walletKey = lumora->Wallet->KeyReferences.at(0);
    EXPECT_EQ(walletKey.strategy, &strategies.lumora);
    EXPECT_EQ(walletKey.ptrZentrak_, zentrak.get());
    EXPECT_EQ(walletKey.owner, static_cast<const KeyGroup*>(lumora->Wallet.get()));

    // the active installation's phone keys, then the active wallet's
    const std::vector<KeyReference*> keys = zentrak->keyReferences();
    // There are three keys: the two phone keys in file order, then the one wallet key. The Tablet
    // and the empty account add none.
    ASSERT_EQ(keys.size(), 3u);
    EXPECT_EQ(keys[0]->KeyName, u"phone-key-1");
    EXPECT_EQ(keys[1]->KeyName, u"phone-key-2");
    EXPECT_EQ(keys[2]->KeyName, u"0a 1b;CN=Emissor");
}

// A device key without a KeyID gets a fresh one when read. loadIdentity then writes the file, and
// a second read finds that id and reports no change.
TEST_F(IdentityFileTest, DeviceKeyWithoutKeyIdGetsOneAndTheFileIsSaved) {
    writeIdentity(fixture(kOther, "", kWalletKeyId));
    const std::string before = readText(identityFilePath());

    // The false comes from the target, which is kOther, so no installation is the configured one.
    EXPECT_FALSE(hasInstallation());
    EXPECT_EQ(readText(identityFilePath()), before) << "hasInstallation does not save";

    std::unique_ptr<Zentrak> first = loadIdentity();
    const KeyId assigned = first->PavistoInstallations[0].Devices.devices[0]->KeyReferences[0].KeyID;
    EXPECT_FALSE(isZeroKeyId(assigned));
    const std::string saved = readText(identityFilePath());
    // The assigned id must appear in the saved text in its hex form.
    EXPECT_NE(saved.find("<KeyID>" + toNarrow(keyIdToHex(assigned)) + "</KeyID>"), std::string::npos);

    bool changed = false;
    std::unique_ptr<Zentrak> second = loadIdentityFile(changed);
    EXPECT_FALSE(changed);
    EXPECT_EQ(second->PavistoInstallations[0].Devices.devices[0]->KeyReferences[0].KeyID, assigned);
}

// A wallet key is not given a KeyID the way a device key is. Its absence fails the whole load, and
// the file stays as it was.
TEST_F(IdentityFileTest, WalletKeyWithoutKeyIdFailsTheLoad) {
    writeIdentity(fixture(kOther, kKeyId, ""));
    const std::string before = readText(identityFilePath());
    try {
        loadIdentity();
        FAIL() << "no exception";
    } catch (const BaseException& error) {
        EXPECT_STREQ(error.what(), "Key Reference node está com dados incompletos");
    }
    EXPECT_EQ(readText(identityFilePath()), before);
}

// The device key's KeyID is the short text "0" and the second key's id is in upper case. Both load
// without error, and saving writes every id as 40 lower-case hex digits.
TEST_F(IdentityFileTest, KeyIdTextIsReadLeniently) {
    const std::string text =
        replaced(fixture(kOther, "<KeyID>0</KeyID>", kWalletKeyId),
                 "00112233445566778899aabbccddeeff00112233", "00112233445566778899AABBCCDDEEFF00112233");
    writeIdentity(text);
    bool changed = false;
    std::unique_ptr<Zentrak> zentrak = loadIdentityFile(changed);
    EXPECT_FALSE(changed) << "a KeyID element, even all zero, draws no new value";
    saveIdentityFile(*zentrak);
    const std::string saved = readText(identityFilePath());
    EXPECT_NE(saved.find("<KeyID>0000000000000000000000000000000000000000</KeyID>"), std::string::npos);
    EXPECT_NE(saved.find("<KeyID>00112233445566778899aabbccddeeff00112233</KeyID>"), std::string::npos);
}

// A missing file makes hasInstallation false without throwing, while loadIdentity throws with the
// parser's description appended. An empty file exists, so hasInstallation parses it and throws.
TEST_F(IdentityFileTest, MissingOrEmptyFileGivesTheParsersDescription) {
    std::filesystem::remove(identityFilePath());
    EXPECT_FALSE(identityFileExists());
    EXPECT_FALSE(hasInstallation());
    try {
        loadIdentity();
        FAIL() << "no exception";
    } catch (const BaseException& error) {
        EXPECT_STREQ(error.what(), "Erro ao carregar arquivo de configuração: File was not found");
    }
    writeIdentity("");
    EXPECT_TRUE(identityFileExists());
    try {
        hasInstallation();
        FAIL() << "no exception";
    } catch (const BaseException& error) {
        EXPECT_STREQ(error.what(), "Erro ao carregar arquivo de configuração: No document element found");
    }
}

// The kOther file loads with no refresh and is not rewritten. With kActive, hasInstallation
// answers from the file alone, and the load refreshes once and flags the change that this recorder
// reports.
TEST_F(IdentityFileTest, OnlyTheConfiguredServicesInstallationIsRefreshed) {
    writeIdentity(fixture(kOther, kKeyId, kWalletKeyId));
    {
        RefreshRecorder refresh(true);
        const std::string before = readText(identityFilePath());
        EXPECT_FALSE(hasInstallation());
        loadIdentity();
        EXPECT_EQ(refresh.calls, 0);
        EXPECT_EQ(readText(identityFilePath()), before);
    }
    writeIdentity(fixture(kActive, kKeyId, kWalletKeyId));
    RefreshRecorder refresh(true);
    EXPECT_TRUE(hasInstallation());
    EXPECT_EQ(refresh.calls, 0) << "hasInstallation reads the file only";
    bool changed = false;
    loadIdentityFile(changed);
    EXPECT_EQ(refresh.calls, 1);
    EXPECT_TRUE(changed);
}

// Cuts out every installation element, with its indentation, from the first PavistoInstallation
// start tag up to the closing list tag, ready to splice into another fixture.
std::string installationBlock(const std::string& text) {
    const size_t begin = text.find("\t\t<PavistoInstallation ");
    return text.substr(begin, text.find("\t</PavistoInstallations>") - begin);
}

// A key id made while reading the first installation is saved although the second, active one
// refreshes without a change.
TEST_F(IdentityFileTest, ChangedFlagIsOnlyEverSet) {
    // The kOther installation, whose phone key lacks a KeyID, comes first. The kActive
    // installation is spliced in after it.
    std::string text = fixture(kOther, "", kWalletKeyId);
    text.insert(text.find("\t</PavistoInstallations>"),
                installationBlock(fixture(kActive, kKeyId, kWalletKeyId)));
    writeIdentity(text);
    // This recorder reports no change, so the flag set by the key id assignment must survive the
    // refresh that follows.
    RefreshRecorder refresh(false);
    std::unique_ptr<Zentrak> first = loadIdentity();
    // Only the active installation, the second one here, is refreshed.
    EXPECT_EQ(refresh.calls, 1);
    ASSERT_EQ(first->PavistoInstallations.size(), 2u);
    const KeyId assigned = first->PavistoInstallations[0].Devices.devices[0]->KeyReferences[0].KeyID;
    bool changed = false;
    std::unique_ptr<Zentrak> second = loadIdentityFile(changed);
    EXPECT_FALSE(changed);
    EXPECT_EQ(second->PavistoInstallations[0].Devices.devices[0]->KeyReferences[0].KeyID, assigned);
}

// Elements may come in any order, unknown elements are skipped, and missing ones keep their
// defaults. A Device without FantasyName takes its Hash as the name, as the "h" check shows.
TEST_F(IdentityFileTest, OtherOrderExtraElementsAndNoRootLoadAlike) {
    writeIdentity(
        "<?xml "
        "version=\"1.0\"?>\n<Zentrak><Extra>x</Extra><LumoraInstallations><Other/></LumoraInstallations>"
        "<PavistoInstallations><PavistoInstallation TargetUrl=\"" +
        kOther +
        "\"><Devices><Device>"
        "<LocalName>L</LocalName><Hash>h</Hash></Device></Devices><InstallationCode>c</InstallationCode>"
        "</PavistoInstallation></PavistoInstallations><PrivateKeyReference>k</PrivateKeyReference></"
        "Zentrak>");
    bool changed = false;
    std::unique_ptr<Zentrak> zentrak = loadIdentityFile(changed);
    EXPECT_EQ(zentrak->PrivateKeyReference, u"k");
    ASSERT_EQ(zentrak->PavistoInstallations.size(), 1u);
    EXPECT_EQ(zentrak->PavistoInstallations[0].InstallationCode, u"c");
    EXPECT_EQ(zentrak->PavistoInstallations[0].Hierarchies.Expires, 0u);
    EXPECT_EQ(zentrak->PavistoInstallations[0].Devices.devices.at(0)->LocalName, u"L");
    EXPECT_EQ(zentrak->PavistoInstallations[0].Devices.devices.at(0)->FantasyName, u"h");
    // An unknown child of LumoraInstallations yields no installation.
    EXPECT_TRUE(zentrak->LumoraInstallations.empty());

    // A root element of another name loads as an empty identity instead of failing.
    writeIdentity("<?xml version=\"1.0\"?>\n<Other />\n");
    zentrak = loadIdentityFile(changed);
    EXPECT_TRUE(zentrak->PrivateKeyReference.empty());
    EXPECT_TRUE(zentrak->PavistoInstallations.empty());
    EXPECT_TRUE(zentrak->keyReferences().empty());
}

// Empty texts are written as a start and an end tag, while empty lists are written as self-closing
// elements.
TEST_F(IdentityFileTest, EmptyIdentityIsWrittenInTheWritersForm) {
    Zentrak zentrak;
    saveIdentityFile(zentrak);
    EXPECT_EQ(readText(identityFilePath()),
              "<?xml version=\"1.0\"?>\n"
              "<Zentrak>\n"
              "\t<PrivateKeyReference></PrivateKeyReference>\n"
              "\t<DesktopInfo>\n"
              "\t\t<InstallationName></InstallationName>\n"
              "\t\t<OperatingSystem></OperatingSystem>\n"
              "\t\t<UserName></UserName>\n"
              "\t\t<DomainName></DomainName>\n"
              "\t</DesktopInfo>\n"
              "\t<PavistoInstallations />\n"
              "\t<LumoraInstallations />\n"
              "</Zentrak>\n");
}

TEST_F(IdentityFileTest, FailedSaveIsReportedAndKeepsThePreviousFile) {
    writeIdentity(fixture(kOther, kKeyId, kWalletKeyId));
    const std::string before = readText(identityFilePath());
    bool changed = false;
    std::unique_ptr<Zentrak> identity = loadIdentityFile(changed);
    identity->PrivateKeyReference = u"changed";
    {
        // While this scope lasts, writing past 512 bytes fails, so the save breaks partway through
        // the file.
        FileSizeLimit full(512);  // the disk fills up in the middle of the file
        EXPECT_THROW(saveIdentityFile(*identity), BaseException);
    }
    // The failed save leaves the previous text in place, and no file with ".tmp" in its name
    // remains beside it.
    EXPECT_EQ(readText(identityFilePath()), before);
    const std::string folder = std::filesystem::path(identityFilePath()).parent_path();
    for (const std::string& file : zentrak::testing::filesBelow(folder))
        EXPECT_EQ(file.find(".tmp"), std::string::npos) << file;

    // the lock cannot be taken: nothing is written either
    std::filesystem::remove(identityFilePath() + ".lock");
    // A directory at the lock path cannot be opened as the lock file, so the save throws before it
    // writes anything.
    std::filesystem::create_directory(identityFilePath() + ".lock");
    EXPECT_THROW(saveIdentityFile(*identity), BaseException);
    EXPECT_EQ(readText(identityFilePath()), before);
}

// Whether a process or thread waits for the flock on path (a "->" line of /proc/locks), waiting at most a
// minute for one to.
bool someoneWaitsForLock(const std::string& path) {
    struct stat file {};
    // A path that cannot be stat-ed has no lock to wait for.
    if (::stat(path.c_str(), &file) != 0) return false;
    // /proc/locks names a file as device:inode followed by a space, so an inode of 1234 is matched
    // as ":1234 ".
    const std::string inode = ":" + std::to_string(file.st_ino) + " ";
    return zentrak::testing::eventually([&] {
        std::ifstream locks("/proc/locks");
        for (std::string line; std::getline(locks, line);)
            if (line.find("-> FLOCK") != std::string::npos && line.find(inode) != std::string::npos)
                return true;
        return false;
    });
}

// A saver thread inside a NoForkScope blocks on a flock that this process holds through another
// descriptor. The test checks that a fork on the main thread still returns at once.
TEST_F(IdentityFileTest, AForkWhileASaveWaitsForTheLockOfAnotherProcessReturnsAtOnce) {
    Zentrak zentrak;
    saveIdentityFile(zentrak);
    // Another process's lock: a flock belongs to an open file, so a file opened here stands for one.
    const std::string lockPath = identityFilePath() + ".lock";
    // The lock file exists because the save just above created it.
    const int other = ::open(lockPath.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_EQ(::flock(other, LOCK_EX), 0);
    // A fork that has not returned after a while waits for the saver: the lock is let go all the same.
    zentrak::testing::ForkWatchdog watchdog(std::chrono::seconds(30), [&] { ::flock(other, LOCK_UN); });
    std::thread saver([&] {
        const platform::NoForkScope insideTheLibrary;
        saveIdentityFile(zentrak);
    });
    // Forking only matters once the saver is really blocked on the lock; otherwise the fork would
    // prove nothing.
    const bool waiting = someoneWaitsForLock(lockPath);

    watchdog.forking();
    bool returnedFirst = false;
    if (waiting) {
        const pid_t child = ::fork();
        // The child leaves through _exit at once, so no exit handlers or test teardown run in it.
        if (child == 0) ::_exit(0);
        // This value is read right after the fork. A fork that had to wait for the watchdog to
        // release the lock reads false here.
        returnedFirst = watchdog.returned();
        EXPECT_EQ(::waitpid(child, nullptr, 0), child);
    }
    watchdog.returned();
    ::flock(other, LOCK_UN);
    ::close(other);
    saver.join();
    // The assertions come after the join, because a failed ASSERT returns from the test, and
    // destroying a still-joinable std::thread calls std::terminate.
    ASSERT_TRUE(waiting) << "the save never waited for the lock";
    EXPECT_TRUE(returnedFirst) << "fork() waited for the other process's lock";
}

}  // namespace
}  // namespace zentrak::model
