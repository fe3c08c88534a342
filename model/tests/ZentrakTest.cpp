/*
 * Unit tests of the identity model that need no server. They cover device naming, choosing the
 * active Pavisto installation by address, renaming devices, the two kinds of key groups, and
 * building devices, wallets and hierarchy lists from JSON service answers. Strategy objects stay
 * in scope for each test, so the builders can attach the expected strategy to every key reference.
 */
#include <gtest/gtest.h>

#include "ModelTestSupport.h"
#include "zentrak/model/Exceptions.h"
#include "zentrak/model/Zentrak.h"

namespace zentrak::model {
namespace {

using namespace test;

class ZentrakTest : public ::testing::Test {
protected:
    void SetUp() override { writeServiceSettings(); }

    // Builds a device the way the builders do, filling FantasyName from the hash, and LocalName
    // too when localName is empty.
    static std::shared_ptr<Device> device(const std::u16string& hash, const std::u16string& localName) {
        auto device = std::make_shared<Device>();
        device->Hash = hash;
        device->LocalName = localName;
        device->fillMissingNames();
        return device;
    }
    static void addKey(std::vector<KeyReference>& keys, KeyGroup* owner, const std::u16string& name) {
        keys.emplace_back(owner, varn::signer::Certificate(certificateBase64("key")), nullptr);
        keys.back().KeyName = name;
    }
    // A Lumora installation whose wallet holds one key, so the output of keyReferences shows which
    // wallets were kept.
    static std::shared_ptr<LumoraInstallation> lumora(const std::u16string& target,
                                                      const std::u16string& key) {
        auto installation = LumoraInstallation::create();
        installation->TargetUrl = target;
        addKey(installation->Wallet->KeyReferences, installation->Wallet.get(), key);
        return installation;
    }

    zentrak::testing::TempRoot root;
    // The strategies BuildersFromServiceAnswers expects on built keys: pavisto for phone keys and
    // lumora for wallet keys.
    StrategyScope strategies;
};

TEST_F(ZentrakTest, FillMissingNames) {
    Device shortHash;
    shortHash.Hash = u"a1b2c";
    shortHash.fillMissingNames();
    EXPECT_EQ(shortHash.FantasyName, u"a1b2c");
    EXPECT_EQ(shortHash.LocalName, u"Pavisto no a1b2c");

    // FantasyName keeps at most the first eight characters of the hash. A sixteen-character hash
    // gives 01234567, while the five-character one stays whole.
    Device longHash;
    longHash.Hash = u"0123456789abcdef";
    longHash.fillMissingNames();
    EXPECT_EQ(longHash.FantasyName, u"01234567");

    // With no hash, LocalName is still filled, holding the fixed prefix alone; an existing
    // LocalName, as below, survives untouched.
    Device empty;
    empty.fillMissingNames();
    EXPECT_EQ(empty.LocalName, u"Pavisto no ");

    Device named;
    named.Hash = u"abc";
    named.LocalName = u"Meu celular";
    named.fillMissingNames();
    EXPECT_EQ(named.FantasyName, u"abc");
    EXPECT_EQ(named.LocalName, u"Meu celular");
}

TEST_F(ZentrakTest, ActiveInstallationsFollowTheConfiguredAddresses) {
    Zentrak zentrak;
    PavistoInstallation first;
    first.TargetUrl = u"https://other.test/VarnsignerServices/desktop";
    first.InstallationCode = u"first";
    first.Devices.devices = {device(u"h1", u"")};
    addKey(first.Devices.devices[0]->KeyReferences, first.Devices.devices[0].get(), u"p1");
    PavistoInstallation second;
    second.TargetUrl = kBaseUrl;
    second.InstallationCode = u"second";
    second.Devices.devices = {device(u"h2", u""), device(u"h3", u"")};
    addKey(second.Devices.devices[0]->KeyReferences, second.Devices.devices[0].get(), u"p2");
    addKey(second.Devices.devices[1]->KeyReferences, second.Devices.devices[1].get(), u"p3");
    zentrak.PavistoInstallations = {first, second};
    zentrak.LumoraInstallations = {lumora(kLumoraHost, u"w1"), lumora(u"LUMORA.TEST", u"w2"),
                                   lumora(kLumoraHost, u"w3")};
    // setOwner runs after both lists are filled, because the device query below reaches the active
    // installation of this Zentrak.
    zentrak.setOwner();

    // Only the second installation's TargetUrl equals kBaseUrl, so it is the active one; the first
    // points elsewhere.
    EXPECT_EQ(&zentrak.activePavistoInstallation(), &zentrak.PavistoInstallations[1]);
    // a phone of the first installation answers with the active installation's code
    EXPECT_EQ(zentrak.PavistoInstallations[0].Devices.devices[0]->desktopCode(), u"second");
    std::vector<std::u16string> names;
    // Keys come from the active installation's devices in order, then from wallets whose target
    // equals kLumoraHost. w2's target does not match and is left out, giving p2, p3, w1, w3.
    for (KeyReference* key : zentrak.keyReferences()) names.push_back(key->KeyName);
    EXPECT_EQ(names, (std::vector<std::u16string>{u"p2", u"p3", u"w1", u"w3"}));

    // the address differs in letter case only: no active installation, the wallet keys only
    zentrak.PavistoInstallations[1].TargetUrl = u"HTTPS://tarvium.test/VarnsignerServices/desktop";
    try {
        zentrak.activePavistoInstallation();
        FAIL() << "no exception";
    } catch (const ActiveInstallationNotFound& error) {
        EXPECT_STREQ(error.what(), "Não foi encontrada a instalação para Pavisto");
    }
    // With no active installation, futureVersion and any device's desktopCode throw the same
    // exception instead of answering.
    EXPECT_THROW(zentrak.futureVersion(), ActiveInstallationNotFound);
    EXPECT_THROW(zentrak.PavistoInstallations[0].Devices.devices[0]->desktopCode(),
                 ActiveInstallationNotFound);
    names.clear();
    for (KeyReference* key : zentrak.keyReferences()) names.push_back(key->KeyName);
    EXPECT_EQ(names, (std::vector<std::u16string>{u"w1", u"w3"}));
}

TEST_F(ZentrakTest, RenameDevice) {
    PavistoInstallation installation;
    installation.Devices.devices = {device(u"h1", u"Celular"), device(u"h2", u"Tablet"),
                                    device(u"h1", u"Outro")};
    // changed is an out flag, set only when a name is actually written; both calls below leave it
    // false.
    bool changed = false;
    // The first call is refused because device 0 already uses Celular, the second because Tablet
    // is the device's own name.
    EXPECT_FALSE(installation.renameDevice(*installation.Devices.devices[1], u"Celular", changed));
    EXPECT_FALSE(installation.renameDevice(*installation.Devices.devices[1], u"Tablet", changed));
    EXPECT_FALSE(changed);
    EXPECT_EQ(installation.Devices.devices[1]->LocalName, u"Tablet");

    // the first device with the same Hash takes the name
    EXPECT_TRUE(installation.renameDevice(*installation.Devices.devices[2], u"Novo", changed));
    EXPECT_TRUE(changed);
    EXPECT_EQ(installation.Devices.devices[0]->LocalName, u"Novo");
    EXPECT_EQ(installation.Devices.devices[2]->LocalName, u"Outro");

    // The map holds one entry per hash. For the duplicate h1 it holds the first device's name,
    // Novo, giving two entries for three devices.
    const auto names = installation.localNamesByHash();
    EXPECT_EQ(names.size(), 2u);
    EXPECT_EQ(names.at(u"h1"), u"Novo");
}

TEST_F(ZentrakTest, KeyGroupsAnswerForTheirKind) {
    auto installation = LumoraInstallation::create();
    installation->UserName = u"Ana";
    installation->OrganizationName = u"Org";
    installation->DesktopCode = u"dc";
    installation->setOwner(nullptr);
    KeyGroup& wallet = *installation->Wallet;
    EXPECT_EQ(wallet.groupType(), KeyGroupType::CLOUD);
    EXPECT_EQ(wallet.displayName(), u"Lumora de Ana (Org)");
    EXPECT_EQ(wallet.desktopCode(), u"dc");
    // The wallet writes the mode through to its installation's AuthorizationMode and reads it back
    // from there.
    wallet.setAuthorizationMode(u"local");
    EXPECT_EQ(installation->AuthorizationMode, u"local");
    EXPECT_EQ(wallet.authorizationMode(), u"local");

    Device phone;
    phone.LocalName = u"Celular";
    KeyGroup& group = phone;
    EXPECT_EQ(group.groupType(), KeyGroupType::SMARTPHONE);
    EXPECT_EQ(group.displayName(), u"Celular");
    // A phone ignores the requested mode and still reports pavisto after push was set.
    group.setAuthorizationMode(u"push");
    EXPECT_EQ(group.authorizationMode(), u"pavisto");
}

TEST_F(ZentrakTest, BuildersFromServiceAnswers) {
    std::string base64 = certificateBase64("Fulano de Tal");
    std::string spaced;
    // Wraps the base64 text with CRLF after index 63, 127 and so on, and adds four blanks after
    // index 10. The device builder must therefore skip whitespace inside the certificate.
    for (size_t i = 0; i < base64.size(); ++i) {
        spaced += base64[i];
        if (i % 64 == 63) spaced += "\r\n";
        if (i == 10) spaced += " \t\v\f";
    }
    Json::Value devices(Json::arrayValue);
    Json::Value phoneAnswer;
    phoneAnswer["deviceCode"] = "abcdef0123";
    phoneAnswer["deviceName"] = "Moto";
    Json::Value certificate;
    certificate["base64"] = spaced;
    certificate["keyName"] = "chave ç";
    phoneAnswer["certificates"].append(certificate);
    devices.append(phoneAnswer);
    Json::Value bare;
    bare["deviceCode"] = "a1b2c";
    devices.append(bare);
    // Hash comes from deviceCode, and LocalName is Pavisto no followed by deviceName. The bare
    // entry has no name, so its code fills in.
    const DeviceList list = DeviceList::fromJson(devices);
    ASSERT_EQ(list.devices.size(), 2u);
    const Device& phone = *list.devices[0];
    EXPECT_EQ(phone.Hash, u"abcdef0123");
    EXPECT_EQ(phone.LocalName, u"Pavisto no Moto");
    ASSERT_EQ(phone.KeyReferences.size(), 1u);
    const KeyReference& key = phone.KeyReferences[0];
    EXPECT_EQ(key.KeyName, u"chave ç");
    // FriendlyName is the name the test certificate was built with, and KeyID stays zero. Each key
    // points back to its device as owner.
    EXPECT_EQ(key.FriendlyName, u"Fulano de Tal");
    EXPECT_TRUE(isZeroKeyId(key.KeyID));
    EXPECT_EQ(key.owner, static_cast<const KeyGroup*>(&phone));
    EXPECT_EQ(key.strategy, &strategies.pavisto);
    EXPECT_EQ(list.devices[1]->LocalName, u"Pavisto no a1b2c");
    EXPECT_TRUE(list.devices[1]->KeyReferences.empty());

    // Wallet keys get the Lumora strategy, shared by every key of the wallet. A key without
    // keyName gets an empty name.
    const Json::Value keys = parseJson(R"([{"base64": ")" + base64 +
                                       R"(", "keyName": "1;CN=x"}, {"base64": ")" + base64 + R"("}])");
    const std::shared_ptr<Wallet> wallet = Wallet::fromJson(keys);
    ASSERT_EQ(wallet->KeyReferences.size(), 2u);
    EXPECT_EQ(wallet->KeyReferences[0].strategy, &strategies.lumora);
    EXPECT_NE(wallet->KeyReferences[0].strategy, key.strategy);
    EXPECT_EQ(wallet->KeyReferences[1].strategy, wallet->KeyReferences[0].strategy);
    EXPECT_EQ(wallet->KeyReferences[1].KeyName, u"");
    EXPECT_TRUE(wallet->LastModified.empty());
}

TEST_F(ZentrakTest, BuilderFailuresPassOn) {
    // Builder errors pass through unchanged: a bad certificate throws, and a device name outside
    // the basic plane throws the text conversion's std::range_error.
    EXPECT_ANY_THROW(Device::fromJson(parseJson(R"({"certificates": [{"base64": "not a certificate"}]})")));
    EXPECT_THROW(Device::fromJson(parseJson(R"({"deviceName": "\ud83d\ude00", "certificates": []})")),
                 std::range_error);
}

TEST_F(ZentrakTest, HierarchiesFromTheServiceAnswer) {
    // Absent JSON members become empty values. A field without mask gives an empty Mask, a
    // hierarchy without fields gives an empty list, and Expires stays 0.
    const HierarchyList list = HierarchyList::fromJson(parseJson(R"({
        "hierarchies": [{"displayName": "CPF", "code": "cpf",
                         "fields": [{"mask": "999", "regexValidator": "[0-9]+"}, {}]},
                        {"displayName": "Vazio"}],
        "futureVersion": {"availableSince": "2025-01-01", "versionString": "2.2"}})"));
    ASSERT_EQ(list.hierarchies.size(), 2u);
    EXPECT_EQ(list.hierarchies[0].Code, u"cpf");
    ASSERT_EQ(list.hierarchies[0].Fields.size(), 2u);
    EXPECT_EQ(list.hierarchies[0].Fields[0].RegexValidator, u"[0-9]+");
    EXPECT_EQ(list.hierarchies[0].Fields[1].Mask, u"");
    EXPECT_TRUE(list.hierarchies[1].Fields.empty());
    EXPECT_EQ(list.FutureVersion.VersionString, u"2.2");
    EXPECT_EQ(list.Expires, 0u);

    // A hierarchies member that is not an array yields no hierarchies rather than an error.
    const HierarchyList notAnArray = HierarchyList::fromJson(parseJson(R"({"hierarchies": {"a": 1}})"));
    EXPECT_TRUE(notAnArray.hierarchies.empty());
    EXPECT_TRUE(notAnArray.FutureVersion.VersionString.empty());
}

}  // namespace
}  // namespace zentrak::model
