/*
 * Tests the installation's own calls to the fake Tarvium service: registration through /create,
 * the hierarchy catalogue and its cache cycle, the certificate list of linked phones, the printing
 * of answers under diagnostics, and the refresh made when an identity is loaded. Most tests start
 * with the fixture's registerInstallation. Expiry times are compared with now() on the fixture's
 * fake clock. Changing the installation key signer turns signed requests into 403 refusals, which
 * the registration test relies on.
 */
#include <gtest/gtest.h>

#include "ModelTestSupport.h"
#include "TarviumTestSupport.h"
#include "zentrak/model/HierarchyRefresh.h"
#include "zentrak/model/IdentityFile.h"
#include "zentrak/model/ServiceDiagnostics.h"

namespace zentrak::model {
namespace {

using namespace test;
using zentrak::testing::CannedResponse;
using zentrak::testing::FakePhone;
using zentrak::testing::TarviumCall;

// What loading the identity does with the catalogue before any test replaced it.
const HierarchyRefresh defaultRefresh = hierarchyRefresh();

// Adds nothing to TarviumTest; it only names the suite.
class TarviumInstallationClient : public TarviumTest {};

TEST_F(TarviumInstallationClient, RegistrationIsVerifiedByTheServiceAndFetchesTheHierarchies) {
    PavistoInstallation& installation = registerInstallation();

    const auto registered = fake.installations();
    ASSERT_EQ(registered.size(), 1u);
    EXPECT_EQ(registered[0].publicKeyPem, publicKeyPem(key.get()));
    EXPECT_EQ(registered[0].installationName, "ESTACAO-01");
    EXPECT_EQ(registered[0].operatingSystem, "Windows 10");
    EXPECT_EQ(registered[0].userName, "joão");
    EXPECT_EQ(registered[0].domainName, "empresa.local");
    // Each registration field must be sent as a JSON string.
    const Json::Value body = parseJson(fake.callsTo("/create").at(0).content);
    for (const char* member :
         {"installationName", "operationalSystem", "userName", "domainName", "publicKey"})
        EXPECT_TRUE(body[member].isString()) << member;

    EXPECT_EQ(installation.TargetUrl, toWide(fake.serviceBaseUrl()));
    EXPECT_EQ(code(installation), registered[0].installationCode);
    ASSERT_EQ(installation.Hierarchies.hierarchies.size(), 2u);
    EXPECT_EQ(installation.Hierarchies.hierarchies[0].Code, u"CPF");
    EXPECT_EQ(installation.Hierarchies.FutureVersion.VersionString, u"2.1.4.3");
    EXPECT_EQ(toNarrow(installation.Hierarchies.LastModified), fake.hierarchiesLastModified());
    // Expires is one hour past the fake clock's now, the lifetime the fake's answer gives.
    EXPECT_EQ(installation.Hierarchies.Expires, static_cast<uint64_t>(now() + 3600));
    // The hierarchy listing is posted with a JSON null body.
    EXPECT_EQ(fake.callsTo("/listHierarchies").at(0).content, "null");

    // Later requests are signed with the registered key, and a request signed by another key is refused.
    EXPECT_EQ(installation.listCertificates().status, RefreshStatus::UPDATED);
    EXPECT_TRUE(fake.callsTo("/listCertificates/").at(0).signatureValid);

    const auto otherKey = zentrak::testing::generateRsaKey(1024);
    setInstallationKeySigner([otherKey](const std::vector<unsigned char>& data, const std::u16string&) {
        const std::string signature =
            zentrak::testing::signSha256(otherKey.get(), std::string(data.begin(), data.end()));
        return std::vector<unsigned char>(signature.begin(), signature.end());
    });
    // Cleared so the second list is not sent with the earlier If-Modified-Since.
    installation.Devices.LastModified.clear();
    const RefreshResult refused = installation.listCertificates();
    // A 403 reads as a failed list with OFFLINE, and the fake records the signature as invalid.
    EXPECT_EQ(refused.status, RefreshStatus::FAILED);
    EXPECT_EQ(refused.message, "Certificados nao obtidos. Erro HTTP 403");
    EXPECT_EQ(refused.condition, NetworkCondition::OFFLINE);
    EXPECT_FALSE(fake.callsTo("/listCertificates/").at(1).signatureValid);
}

// One /create failure: the status and body the fake answers with, and the message and condition
// createOnServer must return.
struct CreateFailure {
    int status;
    std::string body;
    std::string message;
    NetworkCondition condition;
};

class CreateFailures : public TarviumTest, public ::testing::WithParamInterface<CreateFailure> {};

TEST_P(CreateFailures, GiveAMessageAndNoInstallation) {
    const CreateFailure& failure = GetParam();
    fake.failNext("/create", failure.status, failure.body);

    const CreateOnServerResult result =
        PavistoInstallation::createOnServer(desktop(), publicKeyPem(key.get()));

    EXPECT_EQ(result.message, failure.message);
    EXPECT_EQ(result.condition, failure.condition);
    // Every failure leaves the returned installation without code or URL, registers nothing at the
    // fake and sends no hierarchy listing.
    EXPECT_TRUE(result.installation.InstallationCode.empty());
    EXPECT_TRUE(result.installation.TargetUrl.empty());
    EXPECT_TRUE(fake.installations().empty());
    EXPECT_TRUE(fake.callsTo("/listHierarchies").empty());
}

const char* const kRefusedByDefault = "O servidor recusou o registro desta instalação.";

// A status of false, as text or as a boolean, is a refusal that uses the message or the default.
// An HTTP error appends "Resposta: " before each of mensagem and message and then the status. A
// body that is not JSON gives only the status.
INSTANTIATE_TEST_SUITE_P(
    TarviumInstallationClient, CreateFailures,
    ::testing::Values(
        CreateFailure{200, R"({"status": "false", "message": "Limite de instalações atingido"})",
                      "Limite de instalações atingido", NetworkCondition::ONLINE},
        // Refused without a reason: a failure all the same.
        CreateFailure{200, R"({"status": "false"})", kRefusedByDefault, NetworkCondition::ONLINE},
        CreateFailure{200, R"({"status": false, "message": ""})", kRefusedByDefault,
                      NetworkCondition::ONLINE},
        CreateFailure{
            500, R"({"mensagem": "x", "message": "y"})",
            "Problema ao criar uma nova instalação no servidor. Resposta: x. Resposta: y. Erro HTTP: 500",
            NetworkCondition::OFFLINE},
        CreateFailure{503, "<html>indisponível</html>",
                      "Problema ao criar uma nova instalação no servidor. Erro HTTP: 503",
                      NetworkCondition::OFFLINE}));

TEST_F(TarviumInstallationClient, UnreachableServiceAtRegistration) {
    fake.close();
    const CreateOnServerResult result =
        PavistoInstallation::createOnServer(desktop(), publicKeyPem(key.get()));
    // Only the prefix and suffix are fixed here; the text that the failed connection puts between
    // them is not checked.
    const std::string prefix = "Problema ao criar uma nova instalação no servidor. Resposta: ";
    EXPECT_EQ(result.message.compare(0, prefix.size(), prefix), 0) << result.message;
    const std::string suffix = ". Erro HTTP: 0";
    ASSERT_GT(result.message.size(), suffix.size());
    EXPECT_EQ(result.message.substr(result.message.size() - suffix.size()), suffix);
    EXPECT_EQ(result.condition, NetworkCondition::OFFLINE);
}

TEST_F(TarviumInstallationClient, RegistrationKeepsAnEmptyCatalogueWhenItCannotBeFetched) {
    fake.failNext("/listHierarchies", 500);
    PavistoInstallation& installation = registerInstallation();
    // A failed catalogue fetch does not undo registration: the code is kept, the catalogue is
    // empty, and Expires is 0.
    EXPECT_FALSE(installation.InstallationCode.empty());
    EXPECT_TRUE(installation.Hierarchies.hierarchies.empty());
    EXPECT_EQ(installation.Hierarchies.Expires, 0u);
}

TEST_F(TarviumInstallationClient, HierarchyRefreshFollowsTheCacheCycle) {
    PavistoInstallation& installation = registerInstallation();
    OperationResult result;
    // Starts true, so the first check shows that refreshHierarchies sets it false.
    bool changed = true;

    // Not expired: nothing is sent.
    installation.refreshHierarchies(result, changed);
    EXPECT_TRUE(result.succeeded());
    EXPECT_FALSE(changed);
    EXPECT_EQ(fake.callsTo("/listHierarchies").size(), 1u);

    // Expired and unchanged: 304, only the expiry moves, and the loader must save.
    clock.clock().advance(std::chrono::seconds(3601));
    const auto before = installation.Hierarchies.LastModified;
    installation.refreshHierarchies(result, changed);
    EXPECT_TRUE(result.succeeded());
    EXPECT_TRUE(changed);
    EXPECT_EQ(fake.callsTo("/listHierarchies").back().status, 304);
    // The If-Modified-Since sent is the stored LastModified.
    EXPECT_EQ(fake.callsTo("/listHierarchies").back().ifModifiedSince, toNarrow(before));
    EXPECT_EQ(installation.Hierarchies.LastModified, before);
    EXPECT_EQ(installation.Hierarchies.hierarchies.size(), 2u);
    EXPECT_EQ(installation.Hierarchies.Expires, static_cast<uint64_t>(now() + 3600));

    // Changed at the service, without a Cache-Control: replaced, and due again at once.
    fake.setHierarchies(parseJson(R"([{"displayName": "Passaporte", "code": "PASS", "fields": []}])"),
                        parseJson(R"({"availableSince": "02/01/2027", "versionString": "2.2.0.0"})"));
    fake.setHierarchyMaxAge(-1);
    // Zeroed so the refresh is not skipped as still fresh.
    installation.Hierarchies.Expires = 0;
    installation.refreshHierarchies(result, changed);
    EXPECT_TRUE(changed);
    ASSERT_EQ(installation.Hierarchies.hierarchies.size(), 1u);
    EXPECT_EQ(installation.Hierarchies.hierarchies[0].Code, u"PASS");
    EXPECT_EQ(toNarrow(installation.Hierarchies.LastModified), fake.hierarchiesLastModified());
    EXPECT_EQ(installation.Hierarchies.Expires, static_cast<uint64_t>(now()));
}

TEST_F(TarviumInstallationClient, HierarchyRefreshFailuresChangeNothing) {
    PavistoInstallation& installation = registerInstallation();
    // Copied before the failures, to compare the catalogue with afterwards.
    const HierarchyList before = installation.Hierarchies;
    OperationResult result;
    bool changed = true;
    const auto expire = [&] { installation.Hierarchies.Expires = 0; };

    // Only the first failure needs expire(): a failed refresh leaves Expires at 0, so the later
    // calls still go out.
    expire();
    // A boolean false status with a message returns that message, ONLINE.
    fake.failNext("/listHierarchies", 200, R"({"status": false, "message": "Catálogo em manutenção"})");
    installation.refreshHierarchies(result, changed);
    EXPECT_EQ(result.message, "Catálogo em manutenção");
    EXPECT_EQ(result.condition, NetworkCondition::ONLINE);
    EXPECT_FALSE(changed);

    fake.failNext("/listHierarchies", 500);
    installation.refreshHierarchies(result, changed);
    EXPECT_EQ(result.message, "Hierarquias nao obtidas. Erro HTTP 500");
    EXPECT_EQ(result.condition, NetworkCondition::OFFLINE);
    EXPECT_FALSE(changed);

    // Even a readable list is rejected whole when its status cannot be read, and changed stays
    // false.
    fake.failNext("/listHierarchies", 200, R"({"status": "true", "hierarchies": []})");
    installation.refreshHierarchies(result, changed);
    EXPECT_EQ(result.message, "Value is not convertible to bool.");  // a text status
    EXPECT_EQ(result.condition, NetworkCondition::ONLINE);
    EXPECT_FALSE(changed);

    EXPECT_EQ(installation.Hierarchies.hierarchies.size(), before.hierarchies.size());
    EXPECT_EQ(installation.Hierarchies.LastModified, before.LastModified);
    EXPECT_EQ(installation.Hierarchies.Expires, 0u);
}

TEST_F(TarviumInstallationClient, CertificateListOfAPhone) {
    PavistoInstallation& installation = registerInstallation();
    auto spec = phone("Moto G", "a1b2c3d4e5f60718293a");
    // Two keys on the phone give two key references on its device, in the fake's key order.
    spec.keys = 2;
    const FakePhone linked = fake.addPhone(spec);
    fake.linkPhone(code(installation), linked.deviceCode);

    const RefreshResult result = installation.listCertificates();
    EXPECT_EQ(result.status, RefreshStatus::UPDATED);
    EXPECT_TRUE(result.succeeded());

    ASSERT_EQ(installation.Devices.devices.size(), 1u);
    const Device& device = *installation.Devices.devices[0];
    EXPECT_EQ(toNarrow(device.Hash), linked.deviceCode);
    EXPECT_EQ(device.FantasyName, u"Moto G");
    // LocalName is built from FantasyName; later phones with the same name get a numeric suffix.
    EXPECT_EQ(device.LocalName, u"Pavisto no Moto G");
    EXPECT_EQ(device.owner, &zentrak);
    EXPECT_EQ(device.desktopCode(), installation.InstallationCode);
    ASSERT_EQ(device.KeyReferences.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        const KeyReference& reference = device.KeyReferences[i];
        EXPECT_EQ(toNarrow(reference.KeyName), linked.keys[i].keyName);
        EXPECT_EQ(reference.Certificate, varn::signer::Certificate(linked.keys[i].certificate.get()));
        EXPECT_EQ(reference.FriendlyName, u"TITULAR DE TESTE:12345678909");
        // Each key gets a non-zero KeyID.
        EXPECT_FALSE(isZeroKeyId(reference.KeyID));
        EXPECT_EQ(reference.ptrZentrak_, &zentrak);
    }
    EXPECT_EQ(toNarrow(installation.Devices.LastModified),
              fake.installation(code(installation))->devicesLastModified);
    const std::string hash = parseJson(fake.callsTo("/listCertificates/").at(0).content)["hash"].asString();
    // The list request carries a hash field that decodes to 32 bytes; value_or("") makes a failed
    // decode count as size 0.
    EXPECT_EQ(zentrak::testing::base64Decode(hash).value_or("").size(), 32u);
}

TEST_F(TarviumInstallationClient, ARefreshAnswered304ChangesNothing) {
    PavistoInstallation& installation = registerInstallation();
    const FakePhone linked = fake.addPhone(phone("Moto G", "a1b2c3d4e5f60718293a"));
    fake.linkPhone(code(installation), linked.deviceCode);
    ASSERT_EQ(installation.listCertificates().status, RefreshStatus::UPDATED);
    const auto device = installation.Devices.devices.at(0);
    const KeyId keyId = device->KeyReferences.at(0).KeyID;
    const std::u16string lastModified = installation.Devices.LastModified;
    installation.Hierarchies.Expires = 0;  // would be fetched after a full list

    const RefreshResult result = installation.listCertificates();

    // A 304 keeps the same device object, KeyID and LastModified. It also does not go on to fetch
    // the expired catalogue, which stays at 0 with only the registration's hierarchy call made.
    EXPECT_EQ(result.status, RefreshStatus::NOT_MODIFIED);
    EXPECT_TRUE(result.succeeded());
    EXPECT_EQ(fake.callsTo("/listCertificates/").back().ifModifiedSince, toNarrow(lastModified));
    ASSERT_EQ(installation.Devices.devices.size(), 1u);
    EXPECT_EQ(installation.Devices.devices[0], device);
    EXPECT_EQ(device->KeyReferences.at(0).KeyID, keyId);
    EXPECT_EQ(installation.Devices.LastModified, lastModified);
    EXPECT_EQ(installation.Hierarchies.Expires, 0u);
    EXPECT_EQ(fake.callsTo("/listHierarchies").size(), 1u);
}

TEST_F(TarviumInstallationClient, LocalNamesAndKeyIdsSurviveARefresh) {
    PavistoInstallation& installation = registerInstallation();
    const FakePhone first = fake.addPhone(phone("Moto G", "a1b2c3d4e5f60718293a"));
    fake.linkPhone(code(installation), first.deviceCode);
    ASSERT_EQ(installation.listCertificates().status, RefreshStatus::UPDATED);
    installation.Devices.devices[0]->LocalName = u"Meu celular";
    const KeyId keyId = installation.Devices.devices[0]->KeyReferences[0].KeyID;

    const FakePhone second = fake.addPhone(phone("Moto G", "b1b2c3d4e5f60718293a"));
    const FakePhone third = fake.addPhone(phone("Moto G", "c1b2c3d4e5f60718293a"));
    const FakePhone fourth = fake.addPhone(phone("Moto G", "d1b2c3d4e5f60718293a"));
    for (const FakePhone& added : {second, third, fourth})
        fake.linkPhone(code(installation), added.deviceCode);
    ASSERT_EQ(installation.listCertificates().status, RefreshStatus::UPDATED);

    const auto& devices = installation.Devices.devices;
    ASSERT_EQ(devices.size(), 4u);
    // The renamed device and its KeyID survive a full refresh. The three new phones share a
    // fantasy name: the first takes the plain local name, and the next two get " - 2" and " - 3".
    EXPECT_EQ(devices[0]->LocalName, u"Meu celular");
    EXPECT_EQ(devices[0]->KeyReferences[0].KeyID, keyId);
    EXPECT_EQ(devices[1]->LocalName, u"Pavisto no Moto G");
    EXPECT_EQ(devices[2]->LocalName, u"Pavisto no Moto G - 2");
    EXPECT_EQ(devices[3]->LocalName, u"Pavisto no Moto G - 3");
    EXPECT_NE(devices[1]->KeyReferences[0].KeyID, keyId);
}

TEST_F(TarviumInstallationClient, ListFollowedByAFailedHierarchyRefreshKeepsTheNewList) {
    PavistoInstallation& installation = registerInstallation();
    const FakePhone linked = fake.addPhone(phone("Moto G", "a1b2c3d4e5f60718293a"));
    fake.linkPhone(code(installation), linked.deviceCode);
    installation.Hierarchies.Expires = 0;
    fake.failNext("/listHierarchies", 500);

    const RefreshResult result = installation.listCertificates();

    // The expired catalogue is fetched after the full list. Its 500 makes the whole result FAILED
    // and OFFLINE with no message, yet the list already received is kept.
    EXPECT_EQ(result.status, RefreshStatus::FAILED);
    EXPECT_EQ(result.message, "");
    EXPECT_EQ(result.condition, NetworkCondition::OFFLINE);
    EXPECT_EQ(installation.Devices.devices.size(), 1u);
}

TEST_F(TarviumInstallationClient, AnswerThatIsNoListKeepsEveryPhone) {
    PavistoInstallation& installation = registerInstallation();
    const FakePhone linked = fake.addPhone(phone("Moto G", "a1b2c3d4e5f60718293a"));
    fake.linkPhone(code(installation), linked.deviceCode);
    ASSERT_EQ(installation.listCertificates().status, RefreshStatus::UPDATED);
    ASSERT_EQ(installation.Devices.devices.size(), 1u);

    fake.addFault({"/listCertificates/", fake.envelope(R"({"devices": []})")});
    const RefreshResult unreadable = installation.listCertificates();
    // An answer without a status is unreadable: FAILED and ONLINE, and the previous phones are
    // kept.
    EXPECT_EQ(unreadable.status, RefreshStatus::FAILED);
    EXPECT_EQ(unreadable.message, "Impossível interpretar resposta do servidor");
    EXPECT_EQ(unreadable.condition, NetworkCondition::ONLINE);
    EXPECT_EQ(installation.Devices.devices.size(), 1u);

    // A 502 reads like the 500 cases: the status in the message, and OFFLINE.
    fake.failNext("/listCertificates/", 502);
    const RefreshResult failed = installation.listCertificates();
    EXPECT_EQ(failed.message, "Certificados nao obtidos. Erro HTTP 502");
    EXPECT_EQ(failed.condition, NetworkCondition::OFFLINE);
}

TEST_F(TarviumInstallationClient, ServiceAnswersArePrintedOnlyWhenDiagnosticsAreOn) {
    PavistoInstallation& installation = registerInstallation();
    const FakePhone linked = fake.addPhone(phone("Moto G", "a1b2c3d4e5f60718293a"));
    fake.linkPhone(code(installation), linked.deviceCode);
    ASSERT_FALSE(serviceDiagnostics());

    ::testing::internal::CaptureStdout();
    installation.listCertificates();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");

    setServiceDiagnostics(true);
    // Cleared so the second list gets the phones back, whose device code must appear in the
    // printout.
    installation.Devices.LastModified.clear();
    ::testing::internal::CaptureStdout();
    installation.listCertificates();
    const std::string printed = ::testing::internal::GetCapturedStdout();
    // Turned off right after the capture, so later tests start with diagnostics off.
    setServiceDiagnostics(false);
    const std::string rule(35, '=');
    // The printout begins and ends with a line of 35 '=' characters.
    EXPECT_EQ(printed.compare(0, rule.size() + 1, rule + "\n"), 0) << printed;
    EXPECT_NE(printed.find(linked.deviceCode), std::string::npos);
    EXPECT_EQ(printed.substr(printed.size() - rule.size() - 1), rule + "\n");
}

TEST_F(TarviumInstallationClient, LoadingTheIdentityRefreshesAnExpiredCatalogue) {
    PavistoInstallation& installation = registerInstallation();
    installation.Hierarchies.Expires = 0;
    saveIdentityFile(zentrak);
    const HierarchyRefresh previous = hierarchyRefresh();
    // For the loads, the test installs the refresh captured before any test changed it, and puts
    // back the current one afterwards.
    setHierarchyRefresh(defaultRefresh);

    const std::unique_ptr<Zentrak> loaded = loadIdentity();
    bool changed = false;
    // loadIdentity refreshed and saved the catalogue, so this second load reads the new expiry and
    // needs no further hierarchy call.
    const std::unique_ptr<Zentrak> reloaded = loadIdentityFile(changed);
    setHierarchyRefresh(previous);

    EXPECT_EQ(fake.callsTo("/listHierarchies").back().status, 304);
    EXPECT_EQ(loaded->activePavistoInstallation().Hierarchies.Expires, static_cast<uint64_t>(now() + 3600));
    EXPECT_EQ(reloaded->activePavistoInstallation().Hierarchies.Expires, static_cast<uint64_t>(now() + 3600))
        << "the refreshed catalogue was saved";
    EXPECT_EQ(fake.callsTo("/listHierarchies").size(), 2u) << "the second load found it fresh";
}

}  // namespace
}  // namespace zentrak::model
