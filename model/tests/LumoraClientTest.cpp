/*
 * Tests the client for the remote account service against a fake server provided by the LumoraTest
 * fixture. It covers login and desktop registration, phone status, fetching and invalidating the
 * certificate wallet, and printing diagnostics. Each test first adds a user to the fake.
 * fake.failNext makes only the next call to one endpoint fail, and callsTo returns the recorded
 * requests, so the tests can check bodies, paths and headers. Most failures come back as a message
 * plus a NetworkCondition, with ONLINE when the server answered and OFFLINE after fake.close().
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "LumoraTestSupport.h"
#include "varn/signer/Exceptions.h"
#include "zentrak/model/ServiceDiagnostics.h"
#include "zentrak/model/SignatureStrategy.h"

namespace zentrak::model {
namespace {

using namespace test;
using ::testing::HasSubstr;
using ::testing::Not;
using zentrak::testing::CannedResponse;
using zentrak::testing::FakeLumoraUser;
using zentrak::testing::LumoraEndpoint;
using zentrak::testing::LumoraFault;

// Alias of the fixture so the tests read as LumoraClient cases.
class LumoraClient : public LumoraTest {};

// loginAndRegister logs in and then registers the desktop. The installation's user and
// organization fields come from the login answer, and TargetUrl is the fake's host.
// AuthorizationMode stays empty until phone status is fetched.
TEST_F(LumoraClient, LogsInAndRegistersTheDesktopWithTheInstallationKey) {
    const FakeLumoraUser user = fake.addUser(fastUser());

    const LumoraRegistrationResult result =
        LumoraInstallation::loginAndRegister(credentials(), kLumoraKeyName, desktop());

    ASSERT_TRUE(result.succeeded()) << result.message;
    const LumoraInstallation& installation = *result.installation;
    EXPECT_EQ(toNarrow(installation.UserID), user.id);  // sent as a JSON number
    EXPECT_EQ(installation.UserName, u"Usuário de Teste");
    EXPECT_EQ(toNarrow(installation.OrganizationID), user.organizationId);
    EXPECT_EQ(installation.OrganizationName, u"Organização de Teste");
    EXPECT_EQ(installation.TargetUrl, toWide(fake.host()));
    EXPECT_EQ(installation.AuthorizationMode, u"");

    // The fake must hold exactly one desktop, registered with the public key of the fixture's
    // installation key and with the fields of desktop().
    const auto desktops = fake.desktops();
    ASSERT_EQ(desktops.size(), 1u);
    EXPECT_EQ(desktopCode(installation), desktops[0].desktopCode);
    EXPECT_EQ(desktops[0].userId, user.id);
    EXPECT_EQ(desktops[0].publicKeyPem, zentrak::testing::publicKeyPem(key.get()));
    EXPECT_EQ(desktops[0].desktopName, "ESTACAO-07");
    EXPECT_EQ(desktops[0].operatingSystem, "Windows 10");
    EXPECT_EQ(desktops[0].localUserName, "joão");
    EXPECT_EQ(desktops[0].domainName, "empresa.local");

    // The login body carries email, access name and password, and is sent without an Authorization
    // header.
    const auto login = fake.callsTo(LumoraEndpoint::Login).at(0);
    EXPECT_EQ(login.body["email"], "usuario@exemplo.com.br");
    EXPECT_EQ(login.body["urlAcesso"], "exemplo");
    EXPECT_EQ(login.body["senha"], "senha-de-teste");
    EXPECT_EQ(login.authorization, "");
    // The registration path is built from the user id and organization id the login returned.
    const auto registration = fake.callsTo(LumoraEndpoint::RegisterDesktop).at(0);
    EXPECT_TRUE(registration.authorized) << "Bearer and the login token, one blank between them";
    EXPECT_EQ(registration.path,
              "/api/manager/zentrak/usuario/" + user.id + "/organizacao/" + user.organizationId);
}

// fetchPhoneStatus sets AuthorizationMode to "local". Its "momento" field is milliseconds since
// the epoch, and the equality holds only if platform::clock() gives the same instant at both
// reads.
TEST_F(LumoraClient, PhoneStatusIsSignedWithTheInstallationKeyAndSetsLocalMode) {
    fake.addUser(fastUser());
    LumoraInstallation& installation = linkAccount();

    const OperationResult result = installation.fetchPhoneStatus();

    EXPECT_TRUE(result.succeeded()) << result.message;
    EXPECT_EQ(installation.AuthorizationMode, u"local");  // also for a user with a push code
    const auto call = fake.callsTo(LumoraEndpoint::PhoneStatus).at(0);
    EXPECT_TRUE(call.authorized);
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(
        platform::clock()->systemNow().time_since_epoch());
    EXPECT_EQ(call.body["momento"], std::to_string(millis.count()));
}

// Each case shows where the message comes from: a string "message" field is used as is. A
// non-string one or a body that is not JSON falls back to "Lumora respondeu com status" plus the
// code. In every case there is no installation and registration is never attempted.
TEST_F(LumoraClient, LoginFailures) {
    fake.addUser(fastUser());
    struct Case {
        int status;
        std::string body;
        std::string message;
    };
    for (const Case& c : {Case{401, R"({"message": "x"})", "x"},
                          Case{401, R"({"message": 12})", "Lumora respondeu com status 401"},
                          Case{503, "indisponível", "Lumora respondeu com status 503"}}) {
        fake.failNext(LumoraEndpoint::Login, c.status, c.body);
        const LumoraRegistrationResult result =
            LumoraInstallation::loginAndRegister(credentials(), kLumoraKeyName, desktop());
        EXPECT_EQ(result.message, c.message);
        EXPECT_EQ(result.condition, NetworkCondition::ONLINE);
        EXPECT_EQ(result.installation, nullptr);
    }
    EXPECT_TRUE(fake.callsTo(LumoraEndpoint::RegisterDesktop).empty());

    // A user spec with another password gets the fixed text "Usuário ou senha inválidos".
    zentrak::testing::FakeLumoraUserSpec wrong;
    wrong.password = "outra";
    EXPECT_EQ(LumoraInstallation::login(credentials(wrong)).message, "Usuário ou senha inválidos");

    // With the fake closed, login reports "Lumora offline" and OFFLINE instead of a status.
    fake.close();
    const LumoraLoginResult offline = LumoraInstallation::login(credentials());
    EXPECT_EQ(offline.message, "Lumora offline");
    EXPECT_EQ(offline.condition, NetworkCondition::OFFLINE);
    EXPECT_EQ(offline.installation, nullptr);
}

// When registration fails, the result still carries the installation from login. DesktopCode and
// TargetUrl are still empty, so both are set only by a successful registration.
TEST_F(LumoraClient, RegistrationRefusedWithoutMessageIsAFailure) {
    fake.addUser(fastUser());
    fake.failNext(LumoraEndpoint::RegisterDesktop, 500, "");

    const LumoraRegistrationResult result =
        LumoraInstallation::loginAndRegister(credentials(), kLumoraKeyName, desktop());

    EXPECT_FALSE(result.succeeded());
    EXPECT_EQ(result.message, "Lumora respondeu com status 500");
    EXPECT_EQ(result.condition, NetworkCondition::ONLINE);
    ASSERT_NE(result.installation, nullptr);  // the login's installation, not registered
    EXPECT_EQ(result.installation->DesktopCode, u"");
    EXPECT_EQ(result.installation->TargetUrl, u"");

    // A refusal with a "message" field passes that text through, and no desktop is recorded.
    fake.failNext(LumoraEndpoint::RegisterDesktop, 403, R"({"message": "Limite de desktops atingido"})");
    EXPECT_EQ(LumoraInstallation::loginAndRegister(credentials(), kLumoraKeyName, desktop()).message,
              "Limite de desktops atingido");
    EXPECT_TRUE(fake.desktops().empty());
}

// An unknown key name throws CapiException before any registration request is sent.
TEST_F(LumoraClient, RegistrationNeedsTheInstallationKey) {
    fake.addUser(fastUser());
    EXPECT_THROW(LumoraInstallation::loginAndRegister(credentials(), u"Zentrak.nenhuma", desktop()),
                 varn::signer::CapiException);
    EXPECT_TRUE(fake.callsTo(LumoraEndpoint::RegisterDesktop).empty());
}

// The first fetchWallet sends no If-Modified-Since and builds references from the fake's keys.
// Each gets a non-zero KeyID, the signature strategy for this service, and back-pointers to
// zentrak and the installation.
TEST_F(LumoraClient, WalletFollowsItsModificationCycleAndKeepsKeyIds) {
    const FakeLumoraUser user = fake.addUser(fastUser(2));
    LumoraInstallation& installation = linkAccount();

    RefreshResult result = installation.fetchWallet();
    ASSERT_EQ(result.status, RefreshStatus::UPDATED) << result.message;
    EXPECT_TRUE(result.succeeded());
    const auto call = fake.callsTo(LumoraEndpoint::Wallet).at(0);
    EXPECT_TRUE(call.authorized);
    EXPECT_EQ(call.ifModifiedSince, "");
    ASSERT_EQ(installation.Wallet->KeyReferences.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        const KeyReference& reference = installation.Wallet->KeyReferences[i];
        EXPECT_EQ(toNarrow(reference.KeyName), user.keys[i].keyName);
        EXPECT_EQ(reference.Certificate, varn::signer::Certificate(user.keys[i].certificate.get()));
        EXPECT_FALSE(isZeroKeyId(reference.KeyID));
        EXPECT_EQ(reference.strategy, lumoraSignatureStrategy);
        EXPECT_EQ(reference.ptrZentrak_, &zentrak);
    }
    EXPECT_EQ(installation.Wallet->owner, &installation);
    EXPECT_EQ(toNarrow(installation.Wallet->LastModified), user.walletLastModified);
    const KeyId kept = installation.Wallet->KeyReferences[1].KeyID;
    const auto* walletBefore = installation.Wallet.get();

    // The stored LastModified is sent as If-Modified-Since. NOT_MODIFIED counts as success and
    // keeps the same Wallet object.
    result = installation.fetchWallet();
    EXPECT_EQ(result.status, RefreshStatus::NOT_MODIFIED);
    EXPECT_TRUE(result.succeeded());
    EXPECT_EQ(installation.Wallet.get(), walletBefore);
    EXPECT_EQ(fake.callsTo(LumoraEndpoint::Wallet).at(1).ifModifiedSince, user.walletLastModified);

    // After one key is removed and another is added, the surviving key moves to index 0 and keeps
    // its KeyID, matched by name. The new key gets a fresh id.
    fake.removeKey(user.id, user.keys[0].keyName);
    fake.addKey(user.id, 1024);
    result = installation.fetchWallet();
    ASSERT_EQ(result.status, RefreshStatus::UPDATED);
    ASSERT_EQ(installation.Wallet->KeyReferences.size(), 2u);
    EXPECT_EQ(toNarrow(installation.Wallet->KeyReferences[0].KeyName), user.keys[1].keyName);
    EXPECT_EQ(installation.Wallet->KeyReferences[0].KeyID, kept);
    EXPECT_NE(installation.Wallet->KeyReferences[1].KeyID, kept);
    EXPECT_EQ(toNarrow(installation.Wallet->LastModified), fake.user(user.id)->walletLastModified);
}

// A failed fetch must leave the existing Wallet object in place.
TEST_F(LumoraClient, WalletFailuresLeaveTheWallet) {
    fake.addUser(fastUser());
    LumoraInstallation& installation = linkAccount();
    ASSERT_EQ(installation.fetchWallet().status, RefreshStatus::UPDATED);
    const auto* wallet = installation.Wallet.get();
    struct Case {
        int status;
        std::string body;
        std::string message;
    };
    // Any status other than 200, even 201, gives "Certificados não obtidos. Erro HTTP(n): "
    // followed by the "message" field as JSON text, or null when it is missing. A 200 whose
    // certificados is not an array, or whose body is a bare array, cannot be interpreted.
    for (const Case& c : {Case{404, R"({"message": "x"})", "Certificados não obtidos. Erro HTTP(404): \"x\""},
                          Case{404, "{}", "Certificados não obtidos. Erro HTTP(404): null"},
                          Case{201, "{}", "Certificados não obtidos. Erro HTTP(201): null"},
                          Case{200, R"({"certificados": {}})", "Impossível interpretar resposta do servidor"},
                          Case{200, R"([1, 2])", "Impossível interpretar resposta do servidor"}}) {
        fake.failNext(LumoraEndpoint::Wallet, c.status, c.body);
        const RefreshResult result = installation.fetchWallet();
        EXPECT_EQ(result.status, RefreshStatus::FAILED) << c.body;
        EXPECT_EQ(result.message, c.message);
        EXPECT_EQ(result.condition, NetworkCondition::ONLINE);
        EXPECT_EQ(installation.Wallet.get(), wallet);
    }

    // Offline wallet calls say "Servidor está offline", which differs from the login's offline
    // text.
    fake.close();
    const RefreshResult offline = installation.fetchWallet();
    EXPECT_EQ(offline.status, RefreshStatus::FAILED);
    EXPECT_EQ(offline.message, "Servidor está offline");
    EXPECT_EQ(offline.condition, NetworkCondition::OFFLINE);
    EXPECT_EQ(installation.Wallet.get(), wallet);
}

// Invalidation uses the same failure text as the wallet fetch and marks the desktop only after a
// confirmed success.
TEST_F(LumoraClient, InvalidationSucceedsOnlyWhenConfirmed) {
    fake.addUser(fastUser());
    LumoraInstallation& installation = linkAccount();

    fake.failNext(LumoraEndpoint::InvalidateWallet, 500, "");
    OperationResult result = installation.invalidateWallet();
    EXPECT_FALSE(result.succeeded());
    EXPECT_EQ(result.message, "Certificados não obtidos. Erro HTTP(500): null");
    EXPECT_EQ(result.condition, NetworkCondition::ONLINE);
    EXPECT_FALSE(fake.desktop(desktopCode(installation))->invalidated);

    // The retry after the failure succeeds, and the fake now marks the desktop invalidated.
    result = installation.invalidateWallet();
    EXPECT_TRUE(result.succeeded()) << result.message;
    EXPECT_TRUE(fake.callsTo(LumoraEndpoint::InvalidateWallet).at(1).authorized);
    EXPECT_TRUE(fake.desktop(desktopCode(installation))->invalidated);
    EXPECT_FALSE(installation.DesktopCode.empty()) << "the installation itself is not changed";

    // The desktop code is gone: the service's message comes back as JSON text, with JSON escapes.
    EXPECT_EQ(installation.fetchWallet().message,
              "Certificados não obtidos. Erro HTTP(404): \"Desktop n\\u00e3o encontrado\"");

    fake.close();
    result = installation.invalidateWallet();
    EXPECT_EQ(result.message, "Servidor está offline");
    EXPECT_EQ(result.condition, NetworkCondition::OFFLINE);
}

// A 401 message is passed through, an empty 500 gives the status text, and a field of the wrong
// type gives the JSON library's conversion error. None of these sets AuthorizationMode.
TEST_F(LumoraClient, PhoneStatusFailures) {
    fake.addUser(fastUser());
    LumoraInstallation& installation = linkAccount();

    fake.failNext(LumoraEndpoint::PhoneStatus, 401, R"({"message": "Token inválido"})");
    EXPECT_EQ(installation.fetchPhoneStatus().message, "Token inválido");
    fake.failNext(LumoraEndpoint::PhoneStatus, 500, "");
    EXPECT_EQ(installation.fetchPhoneStatus().message, "Lumora respondeu com status 500");
    fake.failNext(LumoraEndpoint::PhoneStatus, 200, R"({"usuarioPossuiCodigoPush": "sim"})");
    EXPECT_EQ(installation.fetchPhoneStatus().message, "Value is not convertible to bool.");
    EXPECT_EQ(installation.AuthorizationMode, u"");

    // A request token made with another key is refused.
    const auto other = zentrak::testing::generateRsaKey(1024);
    // Replacing the signer with one that signs with another key makes the request token's
    // signature fail against the registered public key, so the fake refuses it.
    setInstallationKeySigner([other](const std::vector<unsigned char>& data, const std::u16string&) {
        const std::string signature =
            zentrak::testing::signSha256(other.get(), std::string(data.begin(), data.end()));
        return std::vector<unsigned char>(signature.begin(), signature.end());
    });
    EXPECT_EQ(installation.fetchPhoneStatus().message, "Token de requisição inválido");

    // Unlike the other calls, phone status offline gives an empty message with only the OFFLINE
    // condition.
    fake.close();
    const OperationResult offline = installation.fetchPhoneStatus();
    EXPECT_EQ(offline.message, "");
    EXPECT_EQ(offline.condition, NetworkCondition::OFFLINE);
    EXPECT_EQ(installation.AuthorizationMode, u"");
}

// An installation that was only created has no identity linked, so each of the three calls throws
// before any request reaches the fake.
TEST_F(LumoraClient, CallsWithoutAnIdentityAreRefused) {
    const auto installation = LumoraInstallation::create();
    EXPECT_THROW(installation->fetchWallet(), BaseException);
    EXPECT_THROW(installation->invalidateWallet(), BaseException);
    EXPECT_THROW(installation->fetchPhoneStatus(), BaseException);
    EXPECT_TRUE(fake.calls().empty());
}

// With diagnostics off, nothing is printed. With them on, requests and answers go to stderr under
// a rule of 35 '=', and the wallet answer goes to stdout. The password and the Bearer header never
// appear in either.
TEST_F(LumoraClient, AnswersArePrintedOnlyWhenDiagnosticsAreOnAndNeverTheSecrets) {
    fake.addUser(fastUser());
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    LumoraInstallation& installation = linkAccount();
    installation.fetchPhoneStatus();
    installation.fetchWallet();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

    const std::string rule(35, '=');
    setServiceDiagnostics(true);
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    const LumoraRegistrationResult again =
        LumoraInstallation::loginAndRegister(credentials(), kLumoraKeyName, desktop());
    // The owner is set before the calls, as the linked installation has, since calls without an
    // identity are refused.
    again.installation->setOwner(&zentrak);
    again.installation->fetchPhoneStatus();
    again.installation->fetchWallet();
    const std::string out = ::testing::internal::GetCapturedStdout();
    const std::string err = ::testing::internal::GetCapturedStderr();
    // Diagnostics are switched off before the checks so the setting does not carry past these
    // calls.
    setServiceDiagnostics(false);

    EXPECT_THAT(err, HasSubstr(rule + "\n"));
    EXPECT_THAT(err, HasSubstr("codigoDesktop"));
    EXPECT_THAT(err, HasSubstr("usuarioPossuiCodigoPush"));
    EXPECT_THAT(out, HasSubstr("certificados"));
    for (const std::string& printed : {out, err}) {
        EXPECT_THAT(printed, Not(HasSubstr("senha-de-teste")));
        EXPECT_THAT(printed, Not(HasSubstr("Bearer")));
    }
}

}  // namespace
}  // namespace zentrak::model
