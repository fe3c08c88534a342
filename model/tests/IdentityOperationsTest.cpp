/*
 * Drives the identity operations end to end: registration, linking Lumora accounts, certificate
 * refresh, renaming, unregistering and push status. Each runs against a FakeTarvium and a
 * FakeLumora server, under a fake clock and a temporary root. Most checks look at up to three
 * places: the returned result with its message and network condition, the identity file read back
 * fresh, and the system certificate store MY read directly with CryptoAPI calls rather than
 * through the repository. The fixture writes one application config naming both fakes and can
 * rewrite it, even during a request, with forgetServiceAddresses called after each rewrite.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <map>

#include "ModelTestSupport.h"
#include "platform/certstore.h"
#include "varn/signer/SystemRepository.h"
#include "zentrak/model/Exceptions.h"
#include "zentrak/model/IdentityFile.h"
#include "zentrak/model/IdentityOperations.h"
#include "zentrak/model/LumoraClient.h"
#include "zentrak/model/SystemStoreSync.h"
#include "zentrak/testing/FakeClock.h"
#include "zentrak/testing/FakeLumora.h"
#include "zentrak/testing/FakeTarvium.h"

namespace zentrak::model {
namespace {

using varn::signer::Certificate;
using zentrak::testing::CannedResponse;
using zentrak::testing::FakeLumoraUser;
using zentrak::testing::FakeLumoraUserSpec;
using zentrak::testing::FakePhone;
using zentrak::testing::LumoraEndpoint;
using zentrak::testing::TestHttpsServer;

struct StoreEntry {
    std::string commonName;
    // Together with container, this is taken from the key-provider property, which links a
    // certificate to a key container.
    std::u16string provider;  // empty without a key-provider property
    std::u16string container;
};

// Every certificate of "MY" by fingerprint, read past the repository.
std::map<std::string, StoreEntry> myStore() {
    // Maps each certificate's fingerprint to its common name and key link. A store that cannot be
    // opened gives an empty map.
    std::map<std::string, StoreEntry> entries;
    HCERTSTORE store = CertOpenSystemStoreW(0, u"MY");
    if (!store) return entries;
    for (PCCERT_CONTEXT context = CertEnumCertificatesInStore(store, nullptr); context;
         context = CertEnumCertificatesInStore(store, context)) {
        const Certificate certificate(context->pbCertEncoded, context->cbCertEncoded);
        StoreEntry entry{certificate.commonName(), {}, {}};
        DWORD size = 0;
        // The first call asks only for the property's size and fails for a certificate without
        // one, which keeps empty provider and container.
        if (CertGetCertificateContextProperty(context, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size)) {
            // The buffer is counted in 8-byte units, which rounds the size up and aligns the
            // CRYPT_KEY_PROV_INFO read from it. A size of 90 bytes gives 12 elements, or 96 bytes.
            std::vector<std::uint64_t> buffer((size + 7) / 8);
            CertGetCertificateContextProperty(context, CERT_KEY_PROV_INFO_PROP_ID, buffer.data(), &size);
            const auto* info = reinterpret_cast<const CRYPT_KEY_PROV_INFO*>(buffer.data());
            entry.provider = info->pwszProvName;
            entry.container = info->pwszContainerName;
        }
        entries[certificate.fingerprint()] = entry;
    }
    CertCloseStore(store, 0);
    return entries;
}

Certificate certificateOf(const X509* certificate) {
    return Certificate(certificate);
}

Certificate selfSigned(const std::string& commonName) {
    return Certificate(test::certificateBase64(commonName));
}

// Adds the certificate with CERT_STORE_ADD_ALWAYS and sets no key-provider property, so the entry
// has no link to any key.
void putUnlinked(const Certificate& certificate) {
    HCERTSTORE store = CertOpenSystemStoreW(0, u"MY");
    const auto der = certificate.encoded();
    CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()),
                                     CERT_STORE_ADD_ALWAYS, nullptr);
    CertCloseStore(store, 0);
}

// "Zentrak." and a version 4 UUID in lower-case text form.
bool isInstallationKeyName(const std::string& name) {
    const std::string prefix = "Zentrak.";
    if (name.compare(0, prefix.size(), prefix) != 0) return false;
    const std::string uuid = name.substr(prefix.size());
    if (uuid.size() != 36) return false;
    for (size_t i = 0; i < uuid.size(); ++i) {
        // These are the dash positions of the 8-4-4-4-12 form. Every other character must be a
        // lower-case hex digit.
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? uuid[i] != '-' : std::string("0123456789abcdef").find(uuid[i]) == std::string::npos)
            return false;
    }
    // Position 14 holds the version digit, which must be 4. Position 19 holds the variant, which
    // must be one of 8, 9, a or b.
    return uuid[14] == '4' && std::string("89ab").find(uuid[19]) != std::string::npos;
}

class IdentityOperations : public ::testing::Test {
protected:
    // Every test starts with settings that name both fakes. The destructor drops the addresses
    // again so that the next test reads its own settings.
    IdentityOperations() { useSettings(lumora.settingsText()); }
    ~IdentityOperations() override { forgetServiceAddresses(); }

    void useSettings(const std::string& lumoraSettings) {
        // The config is the Tarvium settings followed by the given Lumora settings. Forgetting the
        // addresses after each write makes later requests use the new file.
        zentrak::testing::writeTextFile(applicationConfigPath(), tarvium.settingsText() + lumoraSettings);
        forgetServiceAddresses();
    }

    static DesktopInfo desktop() {
        return DesktopInfo{u"ESTACAO-01", u"Windows 10", u"joão", u"empresa.local"};
    }

    static FakeLumoraUserSpec user(const std::string& email) {
        FakeLumoraUserSpec spec;
        spec.email = email;
        spec.keyBits = 1024;
        return spec;
    }
    static LumoraCredentials credentials(const FakeLumoraUserSpec& spec) {
        return LumoraCredentials{toWide(spec.email), toWide(spec.organizationSubdomain),
                                 toWide(spec.password)};
    }

    // Throwing ends the test with the service's message instead of continuing with a null
    // identity.
    std::unique_ptr<Zentrak> registered() {
        CreateInstallationResult created = createPavistoInstallation(desktop());
        if (!created.identity) throw std::runtime_error("registration failed: " + created.message);
        return std::move(created.identity);
    }

    // Adds a phone to the fake service and links it to the active installation's code. The
    // identity learns of it only at its next certificate refresh.
    FakePhone linkedPhone(Zentrak& identity, const std::string& name) {
        zentrak::testing::FakePhoneSpec spec;
        spec.deviceName = name;
        spec.keyBits = 1024;
        const FakePhone phone = tarvium.addPhone(spec);
        tarvium.linkPhone(toNarrow(identity.activePavistoInstallation().InstallationCode), phone.deviceCode);
        return phone;
    }

    // Adds the account to the fake first, then registers it through the identity with the same
    // credentials, which also saves the file.
    FakeLumoraUser linkedAccount(Zentrak& identity, const std::string& email) {
        const FakeLumoraUserSpec spec = user(email);
        const FakeLumoraUser added = lumora.addUser(spec);
        const OperationResult linked = identity.registerLumoraInstallation(credentials(spec));
        if (!linked.succeeded()) throw std::runtime_error("linking failed: " + linked.message);
        return added;
    }

    static std::string fileText() { return test::readText(identityFilePath()); }

    // Reads the file afresh, so checks see what was written rather than what is in memory.
    static std::unique_ptr<Zentrak> saved() {
        bool changed = false;
        return loadIdentityFile(changed);
    }

    zentrak::testing::TempRoot root;
    zentrak::testing::FakeClockScope clock;
    zentrak::testing::FakeTarvium tarvium;
    zentrak::testing::FakeLumora lumora;
};

TEST_F(IdentityOperations, RegistrationCreatesTheKeyRegistersFetchesTheHierarchiesAndSaves) {
    ASSERT_FALSE(identityFileExists());
    CreateInstallationResult created = createPavistoInstallation(desktop());
    ASSERT_TRUE(created.identity) << created.message;
    EXPECT_EQ(created.message, "");
    EXPECT_EQ(created.condition, NetworkCondition::ONLINE);
    Zentrak& identity = *created.identity;

    // A new RSA 2048 installation key whose public key the service now holds.
    const std::string keyName = toNarrow(identity.PrivateKeyReference);
    EXPECT_TRUE(isInstallationKeyName(keyName)) << keyName;
    const varn::signer::PublicKey publicKey =
        varn::signer::SystemRepository().publicKey(identity.PrivateKeyReference);
    // A 256-byte modulus is 2048 bits.
    EXPECT_EQ(publicKey.modulus.size(), 256u);
    const auto installations = tarvium.installations();
    ASSERT_EQ(installations.size(), 1u);
    EXPECT_EQ(installations[0].publicKeyPem, publicKey.toPem());
    EXPECT_EQ(installations[0].installationName, "ESTACAO-01");

    // The catalogue came with the registration; the file holds all of it.
    EXPECT_EQ(tarvium.callsTo("/listHierarchies").size(), 1u);
    const std::unique_ptr<Zentrak> file = saved();
    EXPECT_EQ(file->PrivateKeyReference, identity.PrivateKeyReference);
    EXPECT_EQ(file->DesktopInfo.InstallationName, u"ESTACAO-01");
    EXPECT_EQ(file->DesktopInfo.DomainName, u"empresa.local");
    PavistoInstallation& installation = file->activePavistoInstallation();
    EXPECT_EQ(toNarrow(installation.InstallationCode), installations[0].installationCode);
    EXPECT_EQ(installation.Hierarchies.hierarchies.size(), 2u);
    EXPECT_EQ(toNarrow(installation.Hierarchies.LastModified), tarvium.hierarchiesLastModified());

    // Requests of the installation are signed with that key and verified by the service.
    linkedPhone(identity, "Telefone A");
    const OperationResult refreshed = identity.refreshCertificates();
    EXPECT_TRUE(refreshed.succeeded()) << refreshed.message;
    // The service checked the request's signature against the public key it received at
    // registration.
    EXPECT_TRUE(tarvium.callsTo("/listCertificates/").at(0).signatureValid);

    // A second registration keeps the key and comes after the first; the first stays the active one.
    CreateInstallationResult again = createPavistoInstallation(desktop());
    ASSERT_TRUE(again.identity) << again.message;
    EXPECT_EQ(again.identity->PrivateKeyReference, identity.PrivateKeyReference);
    ASSERT_EQ(again.identity->PavistoInstallations.size(), 2u);
    EXPECT_EQ(tarvium.installations().at(1).publicKeyPem, publicKey.toPem());
    EXPECT_EQ(&again.identity->activePavistoInstallation(), &again.identity->PavistoInstallations[0]);
    EXPECT_EQ(saved()->PavistoInstallations.size(), 2u);
}

TEST_F(IdentityOperations, ARefusedOrFailedRegistrationSavesNothing) {
    struct Case {
        int status;
        std::string body;
        std::string message;  // empty: any text
        NetworkCondition condition;
    };
    // A status of false, given as text or as a boolean, is a refusal with condition ONLINE, and
    // its message is passed on when present. An HTTP 500 is reported as OFFLINE, with both the
    // body's message and the status in the text.
    for (const Case& c : {
             Case{200, R"({"status": "false"})", "", NetworkCondition::ONLINE},
             Case{200, R"({"status": false})", "", NetworkCondition::ONLINE},
             Case{200, R"({"status": "false", "message": "x"})", "x", NetworkCondition::ONLINE},
             Case{500, R"({"message": "y"})",
                  "Problema ao criar uma nova instalação no servidor. Resposta: y. Erro HTTP: 500",
                  NetworkCondition::OFFLINE},
         }) {
        tarvium.failNext("/create", c.status, c.body);
        const CreateInstallationResult created = createPavistoInstallation(desktop());
        EXPECT_FALSE(created.identity) << c.body;
        EXPECT_FALSE(created.message.empty()) << c.body;
        if (!c.message.empty()) {
            EXPECT_EQ(created.message, c.message);
        }
        EXPECT_EQ(created.condition, c.condition) << c.body;
        // No case writes a file, and the fake keeps no installation from any of them.
        EXPECT_FALSE(identityFileExists()) << c.body;
    }
    EXPECT_TRUE(tarvium.installations().empty());
}

TEST_F(IdentityOperations, ALumoraRegistrationRefusedWithoutAMessageSavesNothing) {
    const std::unique_ptr<Zentrak> identity = registered();
    const FakeLumoraUserSpec spec = user("ana@exemplo.com.br");
    lumora.addUser(spec);
    const std::string before = fileText();

    // None of these bodies has a usable message. The result must still carry some text, add no
    // account and leave the file as it was.
    for (const char* body : {"{}", R"({"message": ""})", R"({"message": null})"}) {
        lumora.failNext(LumoraEndpoint::RegisterDesktop, 500, body);
        const OperationResult refused = identity->registerLumoraInstallation(credentials(spec));
        EXPECT_FALSE(refused.succeeded()) << body;
        EXPECT_FALSE(refused.message.empty()) << body;
        EXPECT_EQ(refused.condition, NetworkCondition::ONLINE);
        EXPECT_TRUE(identity->LumoraInstallations.empty());
        EXPECT_EQ(fileText(), before);
    }

    // Accepted: the account joins with the mode "local" and is saved.
    const OperationResult linked = identity->registerLumoraInstallation(credentials(spec));
    ASSERT_TRUE(linked.succeeded()) << linked.message;
    ASSERT_EQ(identity->LumoraInstallations.size(), 1u);
    // Each newly linked account starts with the mode "local".
    EXPECT_EQ(identity->LumoraInstallations[0]->AuthorizationMode, u"local");
    const std::unique_ptr<Zentrak> file = saved();
    ASSERT_EQ(file->LumoraInstallations.size(), 1u);
    EXPECT_EQ(file->LumoraInstallations[0]->DesktopCode, identity->LumoraInstallations[0]->DesktopCode);
    EXPECT_EQ(file->LumoraInstallations[0]->AuthorizationMode, u"local");
}

TEST_F(IdentityOperations, RefreshInstallsPhoneAndWalletCertificatesWithTheLinkAndLeavesOthersAlone) {
    const std::unique_ptr<Zentrak> identity = registered();
    const FakePhone phone = linkedPhone(*identity, "Telefone A");
    const FakeLumoraUser account = linkedAccount(*identity, "ana@exemplo.com.br");

    varn::signer::SystemRepository repository;
    // Three outside certificates: one linked to another provider, one with no key link, and one
    // linked under this provider to a key that no group holds.
    const Certificate otherProvider = selfSigned("de outro provedor");
    const Certificate unlinked = selfSigned("sem vínculo");
    const Certificate stale = selfSigned("chave que saiu");
    repository.installLinkedCertificate(otherProvider, {u"Another Provider", u"outra"});
    putUnlinked(unlinked);
    repository.installLinkedCertificate(stale, {kProviderName, u"antiga"});

    const OperationResult refreshed = identity->refreshCertificates();
    ASSERT_TRUE(refreshed.succeeded()) << refreshed.message;

    const Certificate phoneCertificate = certificateOf(phone.keys.at(0).certificate.get());
    const Certificate walletCertificate = certificateOf(account.keys.at(0).certificate.get());
    auto store = myStore();
    // Four entries remain: the phone's and the wallet's certificates plus the two foreign ones.
    // The stale entry is removed because it is linked under this provider, but no key of the
    // identity names it.
    ASSERT_EQ(store.size(), 4u);
    EXPECT_EQ(store.count(stale.fingerprint()), 0u);
    EXPECT_EQ(store[phoneCertificate.fingerprint()].provider, kProviderName);
    // The container of each link is the key's name as the service gave it.
    EXPECT_EQ(toNarrow(store[phoneCertificate.fingerprint()].container), phone.keys[0].keyName);
    EXPECT_EQ(store[walletCertificate.fingerprint()].provider, kProviderName);
    EXPECT_EQ(toNarrow(store[walletCertificate.fingerprint()].container), account.keys[0].keyName);
    EXPECT_EQ(store[otherProvider.fingerprint()].provider, u"Another Provider");
    EXPECT_EQ(store[otherProvider.fingerprint()].container, u"outra");
    EXPECT_EQ(store[unlinked.fingerprint()].provider, u"");

    // The file holds both key groups.
    const std::unique_ptr<Zentrak> file = saved();
    const std::vector<KeyReference*> references = file->keyReferences();
    ASSERT_EQ(references.size(), 2u);
    EXPECT_EQ(toNarrow(references[0]->KeyName), phone.keys[0].keyName);
    // The phone key comes before the wallet key, as in keyReferences.
    EXPECT_EQ(toNarrow(references[1]->KeyName), account.keys[0].keyName);
}

TEST_F(IdentityOperations, WalletsAreRefreshedWithoutAnActivePavistoInstallation) {
    const std::unique_ptr<Zentrak> identity = registered();
    // After the Pavisto installations are cleared and saved, there is no active installation, yet
    // the wallet is still refreshed and its certificate installed.
    identity->PavistoInstallations.clear();
    saveIdentityFile(*identity);
    const FakeLumoraUser account = linkedAccount(*identity, "ana@exemplo.com.br");

    const OperationResult refreshed = identity->refreshCertificates();
    EXPECT_TRUE(refreshed.succeeded()) << refreshed.message;
    EXPECT_TRUE(saved()->PavistoInstallations.empty());
    EXPECT_EQ(saved()->keyReferences().size(), 1u);
    EXPECT_EQ(myStore().count(certificateOf(account.keys[0].certificate.get()).fingerprint()), 1u);
}

TEST_F(IdentityOperations, ARefreshAnsweredNotModifiedChangesNothing) {
    const std::unique_ptr<Zentrak> identity = registered();
    linkedPhone(*identity, "Telefone A");
    const FakeLumoraUser account = linkedAccount(*identity, "ana@exemplo.com.br");
    ASSERT_TRUE(identity->refreshCertificates().succeeded());

    // Something that a save or a synchronisation would show.
    const std::string before = fileText();
    identity->DesktopInfo.InstallationName = u"OUTRO-NOME";
    varn::signer::SystemRepository().removeCertificate(certificateOf(account.keys[0].certificate.get()));
    const auto store = myStore();

    const OperationResult refreshed = identity->refreshCertificates();
    EXPECT_TRUE(refreshed.succeeded()) << refreshed.message;
    // Both services answer 304, so neither the file nor the store is touched.
    EXPECT_EQ(tarvium.callsTo("/listCertificates/").back().status, 304);
    EXPECT_EQ(lumora.callsTo(LumoraEndpoint::Wallet).back().status, 304);
    EXPECT_EQ(fileText(), before);
    EXPECT_EQ(myStore().size(), store.size());
}

TEST_F(IdentityOperations, AnUnreachableSecondWalletFailsTheRefreshAndNothingIsSaved) {
    const std::unique_ptr<Zentrak> identity = registered();
    const FakeLumoraUser first = linkedAccount(*identity, "ana@exemplo.com.br");
    linkedAccount(*identity, "bia@exemplo.com.br");
    ASSERT_TRUE(identity->refreshCertificates().succeeded());
    const std::string before = fileText();
    const auto store = myStore();

    // The first wallet has a new key; while it is answered, the Lumora host goes away.
    const zentrak::testing::FakeLumoraKey added = lumora.addKey(first.id, 1024);
    const std::string firstWallet =
        "/api/manager/zentrak/" + toNarrow(identity->LumoraInstallations[0]->DesktopCode) + "/carteira";
    const FakeLumoraUser current = lumora.user(first.id).value();
    Json::Value answer;
    for (const auto& key : current.keys) {
        Json::Value element;
        element["base64"] = varn::signer::encodeBase64(zentrak::testing::toDer(key.certificate.get()));
        element["keyName"] = key.keyName;
        answer["certificados"].append(element);
    }
    // While the first wallet's request is answered, the route rewrites the settings to a closed
    // local port. The second wallet's request then finds no server.
    lumora.server().route(firstWallet, [&](const zentrak::testing::RecordedRequest&) {
        useSettings("lumora.url = https://127.0.0.1:" + std::to_string(TestHttpsServer::closedPort()) + "\n");
        return CannedResponse::json(Json::writeString(Json::StreamWriterBuilder(), answer));
    });

    const OperationResult refreshed = identity->refreshCertificates();
    EXPECT_EQ(refreshed.message, "Servidor está offline");
    EXPECT_EQ(refreshed.condition, NetworkCondition::OFFLINE);
    // The first wallet's two keys stay in memory, but the file and the store stay as they were
    // before the refresh.
    EXPECT_EQ(identity->LumoraInstallations[0]->Wallet->KeyReferences.size(), 2u) << "kept in memory";
    EXPECT_EQ(fileText(), before);
    EXPECT_EQ(myStore().size(), store.size());
}

TEST_F(IdentityOperations, ResetSyncStateMakesTheNextRefreshFetchEverything) {
    {
        Zentrak empty;
        // The inner try checks the exception's text, then rethrows so EXPECT_THROW still sees the
        // type. An identity without an active installation throws this way and writes no file.
        EXPECT_THROW(
            {
                try {
                    empty.resetSyncState();
                } catch (const ActiveInstallationNotFound& error) {
                    EXPECT_STREQ(error.what(), "Não foi encontrada a instalação para Pavisto");
                    throw;
                }
            },
            ActiveInstallationNotFound);
        EXPECT_FALSE(identityFileExists());
    }
    const std::unique_ptr<Zentrak> identity = registered();
    linkedPhone(*identity, "Telefone A");
    linkedAccount(*identity, "ana@exemplo.com.br");
    ASSERT_TRUE(identity->refreshCertificates().succeeded());

    identity->resetSyncState();
    std::unique_ptr<Zentrak> file;
    {
        test::RefreshRecorder recorder;  // the file as written, not refreshed by the load
        file = saved();
    }
    const PavistoInstallation& installation = file->activePavistoInstallation();
    // After the reset, the saved file has Expires at zero and every LastModified empty.
    EXPECT_EQ(installation.Hierarchies.Expires, 0u);
    EXPECT_EQ(installation.Hierarchies.LastModified, u"");
    EXPECT_EQ(installation.Devices.LastModified, u"");
    EXPECT_EQ(file->LumoraInstallations.at(0)->Wallet->LastModified, u"");

    const size_t hierarchyCalls = tarvium.callsTo("/listHierarchies").size();
    // The next refresh sends no If-Modified-Since to either service, receives full 200 answers and
    // fetches the hierarchy list again.
    ASSERT_TRUE(identity->refreshCertificates().succeeded());
    EXPECT_EQ(tarvium.callsTo("/listCertificates/").back().ifModifiedSince, "");
    EXPECT_EQ(tarvium.callsTo("/listCertificates/").back().status, 200);
    EXPECT_EQ(tarvium.callsTo("/listHierarchies").size(), hierarchyCalls + 1);
    EXPECT_EQ(tarvium.callsTo("/listHierarchies").back().ifModifiedSince, "");
    EXPECT_EQ(lumora.callsTo(LumoraEndpoint::Wallet).back().ifModifiedSince, "");
    EXPECT_EQ(lumora.callsTo(LumoraEndpoint::Wallet).back().status, 200);
}

TEST_F(IdentityOperations, OnlyPhonesAreRenamedAndAnAcceptedNameIsSaved) {
    const std::unique_ptr<Zentrak> identity = registered();
    linkedPhone(*identity, "Telefone A");
    linkedPhone(*identity, "Telefone B");
    linkedAccount(*identity, "ana@exemplo.com.br");
    ASSERT_TRUE(identity->refreshCertificates().succeeded());
    const auto& devices = identity->activePavistoInstallation().Devices.devices;
    ASSERT_EQ(devices.size(), 2u);

    // Renaming a phone is accepted and saved at once.
    EXPECT_TRUE(identity->renameKeyGroup(*devices[0], u"Meu telefone"));
    EXPECT_EQ(saved()->activePavistoInstallation().Devices.devices[0]->LocalName, u"Meu telefone");

    const std::string before = fileText();
    // A name that another phone already shows is refused, and a wallet cannot be renamed at all.
    // Neither refusal changes the name or the file.
    EXPECT_FALSE(identity->renameKeyGroup(*devices[1], u"Meu telefone")) << "a name another phone shows";
    EXPECT_FALSE(identity->renameKeyGroup(*identity->LumoraInstallations[0]->Wallet, u"Minha conta"));
    EXPECT_EQ(devices[1]->LocalName, u"Pavisto no Telefone B");
    EXPECT_EQ(fileText(), before);
}

TEST_F(IdentityOperations, APhoneUnregistrationCountsOnlyWhenConfirmedAndIsSavedAtOnce) {
    const std::unique_ptr<Zentrak> identity = registered();
    linkedPhone(*identity, "Telefone A");
    linkedPhone(*identity, "Telefone B");
    ASSERT_TRUE(identity->refreshCertificates().succeeded());
    auto& devices = identity->activePavistoInstallation().Devices.devices;
    // Holding the shared pointer keeps the device alive while the call removes it from the list.
    const std::shared_ptr<Device> first = devices.at(0);
    const std::string before = fileText();

    // A service answer of status false is a refusal with condition ONLINE. An HTTP 500 gives
    // OFFLINE instead, and in both cases neither the list nor the file changes.
    tarvium.addFault({"/cancelAuthorization/", tarvium.envelope(R"({"status": "false"})")});
    OperationResult result = identity->unregisterKeyGroup(*first);
    EXPECT_FALSE(result.succeeded());
    EXPECT_FALSE(result.message.empty());
    EXPECT_EQ(result.condition, NetworkCondition::ONLINE);
    tarvium.failNext("/cancelAuthorization/", 500);
    result = identity->unregisterKeyGroup(*first);
    EXPECT_EQ(result.condition, NetworkCondition::OFFLINE);
    EXPECT_EQ(devices.size(), 2u);
    EXPECT_EQ(fileText(), before);

    result = identity->unregisterKeyGroup(*first);
    EXPECT_TRUE(result.succeeded()) << result.message;
    ASSERT_EQ(devices.size(), 1u);
    const std::unique_ptr<Zentrak> file = saved();
    const PavistoInstallation& installation = file->activePavistoInstallation();
    ASSERT_EQ(installation.Devices.devices.size(), 1u);
    EXPECT_EQ(installation.Devices.devices[0]->Hash, devices[0]->Hash);
    EXPECT_EQ(installation.Devices.LastModified, u"") << "the next refresh gets the full list";
}

TEST_F(IdentityOperations, AWalletUnregistrationCountsOnlyWhenConfirmed) {
    const std::unique_ptr<Zentrak> identity = registered();
    linkedPhone(*identity, "Telefone A");
    const FakeLumoraUser account = linkedAccount(*identity, "ana@exemplo.com.br");
    linkedAccount(*identity, "bia@exemplo.com.br");
    ASSERT_TRUE(identity->refreshCertificates().succeeded());
    const std::shared_ptr<LumoraInstallation> ana = identity->LumoraInstallations.at(0);
    const std::string walletFingerprint = certificateOf(account.keys[0].certificate.get()).fingerprint();
    ASSERT_EQ(myStore().count(walletFingerprint), 1u);

    // Not confirmed: a failure; the account stays, and the unchanged file is saved.
    std::remove(identityFilePath().c_str());
    lumora.failNext(LumoraEndpoint::InvalidateWallet, 500, "{}");
    OperationResult result = identity->unregisterKeyGroup(*ana->Wallet);
    EXPECT_FALSE(result.succeeded());
    // The body {} carries no message, which leaves "null" in the text.
    EXPECT_EQ(result.message, "Certificados não obtidos. Erro HTTP(500): null");
    EXPECT_EQ(result.condition, NetworkCondition::ONLINE);
    EXPECT_EQ(identity->LumoraInstallations.size(), 2u);
    EXPECT_EQ(saved()->LumoraInstallations.size(), 2u);

    // Confirmed: the account leaves the identity, the file and the store.
    result = identity->unregisterKeyGroup(*ana->Wallet);
    EXPECT_TRUE(result.succeeded()) << result.message;
    ASSERT_EQ(identity->LumoraInstallations.size(), 1u);
    EXPECT_NE(identity->LumoraInstallations[0], ana);
    EXPECT_EQ(saved()->LumoraInstallations.size(), 1u);
    EXPECT_EQ(myStore().count(walletFingerprint), 0u);
    EXPECT_EQ(myStore().size(), 2u) << "the phone's and the other wallet's certificates stay";

    // A wallet that no active account owns.
    EXPECT_THROW(
        {
            try {
                // The wallet's account has already left the identity, so no active installation
                // owns it and the call throws.
                identity->unregisterKeyGroup(*ana->Wallet);
            } catch (const ActiveInstallationNotFound& error) {
                EXPECT_STREQ(error.what(), "Não foi encontrada a instalação para Wallet não encontrada");
                throw;
            }
        },
        ActiveInstallationNotFound);
}

TEST_F(IdentityOperations, PushStatusIsAskedOnlyForAccountsWithoutAMode) {
    const std::unique_ptr<Zentrak> identity = registered();
    linkedAccount(*identity, "ana@exemplo.com.br");
    linkedAccount(*identity, "bia@exemplo.com.br");
    linkedAccount(*identity, "caio@exemplo.com.br");
    // Each account starts in "local" mode. Setting the first to push and clearing the third leaves
    // only the third without a mode.
    identity->LumoraInstallations[0]->AuthorizationMode = u"push";
    identity->LumoraInstallations[2]->AuthorizationMode.clear();
    const std::string before = fileText();
    const size_t calls = lumora.callsTo(LumoraEndpoint::PhoneStatus).size();

    identity->refreshPushStatus();
    const auto made = lumora.callsTo(LumoraEndpoint::PhoneStatus);
    // Exactly one status request is made, for the third account, and it gets "local" from the
    // answer. The refresh does not write the file.
    ASSERT_EQ(made.size(), calls + 1);
    EXPECT_EQ(made.back().desktopCode, toNarrow(identity->LumoraInstallations[2]->DesktopCode));
    EXPECT_EQ(identity->LumoraInstallations[0]->AuthorizationMode, u"push");
    EXPECT_EQ(identity->LumoraInstallations[2]->AuthorizationMode, u"local");
    EXPECT_EQ(fileText(), before);
}

TEST(SystemStoreSync, FollowsRenamedKeysAndLinksTheLastOfTwoEqualCertificates) {
    zentrak::testing::TempRoot root;
    // The references have no owner and no identity, which is enough for syncing the store.
    KeyReference renamed(nullptr, selfSigned("renomeada"), nullptr);
    renamed.KeyName = u"nova";
    KeyReference twiceFirst(nullptr, selfSigned("duas vezes"), nullptr);
    twiceFirst.KeyName = u"primeira";
    // Certificates made for the same common name are equal here. The store holds one entry for the
    // two references, and the link goes to the later one, "segunda".
    KeyReference twiceLast(nullptr, selfSigned("duas vezes"), nullptr);
    twiceLast.KeyName = u"segunda";
    // The first certificate starts out linked under this provider to the container "velha", but
    // its key is now named "nova".
    varn::signer::SystemRepository().installLinkedCertificate(renamed.Certificate, {kProviderName, u"velha"});

    for (int round = 0; round < 2; ++round) {  // the store already linked, or not yet holding it
        syncSystemStore({&renamed, &twiceFirst, &twiceLast});
        auto store = myStore();
        ASSERT_EQ(store.size(), 2u);
        EXPECT_EQ(store[renamed.Certificate.fingerprint()].container, u"nova");
        EXPECT_EQ(store[twiceLast.Certificate.fingerprint()].container, u"segunda");
    }
    // With no references, every certificate linked under this provider is removed, which here
    // empties the store.
    syncSystemStore({});
    EXPECT_TRUE(myStore().empty());
}

}  // namespace
}  // namespace zentrak::model
