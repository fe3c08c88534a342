// Answers of the wrong shape end every service operation with its failure result, never with an
// exception of the JSON library, and change nothing.
#include <gtest/gtest.h>

#include "LumoraTestSupport.h"
#include "TarviumTestSupport.h"

namespace zentrak::model {
namespace {

using namespace test;
using zentrak::testing::CannedResponse;
using zentrak::testing::LumoraEndpoint;
using zentrak::testing::TarviumFault;

// The exact message each service operation in this file must report when an answer arrives but
// cannot be read in the shape the operation expects.
const std::string kUnreadable = "Impossível interpretar resposta do servidor";

// Builds an array nested depth levels deep: depth 2 gives "[[]]". With the 5000 used here the body
// is 10000 characters, and reading it must still end in the operation's own failure result.
std::string deeplyNested(size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
}

class TarviumHostileAnswers : public TarviumTest {};

// Each case arms one canned answer on one endpoint and runs the operation that calls it. The
// expected condition is ONLINE because the server did answer, only with the wrong shape. The
// answer is cleared before the next case so that cases never mix.
TEST_F(TarviumHostileAnswers, EveryOperationFailsWithItsOwnResult) {
    PavistoInstallation& installation = registerInstallation();
    const IdentityQuery identity{u"12345678909", u"CPF"};
    struct Case {
        std::string endpoint;
        CannedResponse response;
    };
    const std::vector<Case> answers = {
        {"/create", CannedResponse::json("[]")},
        {"/create", CannedResponse::json(deeplyNested(5000))},
        {"/create", CannedResponse::json(R"({"status": {"x": 1}})")},
        {"/requestAuthorization/", fake.envelope("[]")},
        {"/requestAuthorization/", fake.envelope(R"({"status": "true", "devices": [1]})")},
        {"/requestAuthorization/", CannedResponse::json("[]")},  // no envelope at all
        {"/cancelAuthorization/", fake.envelope(R"({"status": ["true"]})")},
        {"/maintenanceDevices/", fake.envelope("7")},
    };
    for (const Case& c : answers) {
        fake.addFault(TarviumFault{c.endpoint, c.response});
        std::string message;
        // Starts as OFFLINE, so the ONLINE expectation can pass only when the operation itself
        // reports ONLINE.
        NetworkCondition condition = NetworkCondition::OFFLINE;
        if (c.endpoint == "/create") {
            const CreateOnServerResult created =
                PavistoInstallation::createOnServer(desktop(), publicKeyPem(key.get()));
            message = created.message;
            condition = created.condition;
        } else if (c.endpoint == "/requestAuthorization/") {
            const AuthorizableDevicesResult listed = installation.listAuthorizableDevices(identity);
            message = listed.message;
            condition = listed.condition;
        } else if (c.endpoint == "/cancelAuthorization/") {
            Device device;
            const OperationResult cancelled = installation.cancelAuthorization(device);
            message = cancelled.message;
            condition = cancelled.condition;
        } else {
            const MaintenanceResult maintained = installation.maintenanceDevices(identity, "code", {});
            message = maintained.message;
            condition = maintained.condition;
        }
        // The endpoint and the first 40 characters of the body are streamed so that a failure
        // names its case without printing the whole nested body.
        EXPECT_EQ(message, kUnreadable) << c.endpoint << " " << c.response.body.substr(0, 40);
        EXPECT_EQ(condition, NetworkCondition::ONLINE) << c.endpoint;
        fake.clearFaults();
    }

    // Deep nesting in a refusal is no answer to read: the status speaks.
    fake.addFault(TarviumFault{"/create", CannedResponse::json(deeplyNested(5000), 500)});
    // With status 500 the message names the HTTP status, and the nested body is not read as an
    // answer.
    EXPECT_EQ(PavistoInstallation::createOnServer(desktop(), publicKeyPem(key.get())).message,
              "Problema ao criar uma nova instalação no servidor. Erro HTTP: 500");
}

TEST_F(TarviumHostileAnswers, APhoneListOfTheWrongShapeKeepsThePhones) {
    PavistoInstallation& installation = registerInstallation();
    const auto linked = fake.addPhone(phone("Moto G", "a1b2c3d4e5f60718293a"));
    fake.linkPhone(code(installation), linked.deviceCode);
    // A normal listing first puts one phone in place, so that each wrong answer below has
    // something it could wrongly erase.
    ASSERT_EQ(installation.listCertificates().status, RefreshStatus::UPDATED);
    ASSERT_EQ(installation.Devices.devices.size(), 1u);

    for (const CannedResponse& answer :
         {fake.envelope("{}"), CannedResponse::json("{}"), CannedResponse::json("[]"),
          fake.envelope(R"([{"deviceCode": [1]}])"), fake.envelope(deeplyNested(5000))}) {
        installation.Devices.LastModified.clear();  // a full answer is due
        fake.addFault(TarviumFault{"/listCertificates/", answer});
        const RefreshResult refreshed = installation.listCertificates();
        EXPECT_EQ(refreshed.message, kUnreadable) << answer.body.substr(0, 40);
        EXPECT_EQ(refreshed.condition, NetworkCondition::ONLINE);
        EXPECT_EQ(refreshed.status, RefreshStatus::FAILED);
        // The phone is still there, so a list that fails to read replaces nothing.
        EXPECT_EQ(installation.Devices.devices.size(), 1u);
        fake.clearFaults();
    }
}

// A string such as "talvez" where a boolean is due counts as not authorised. This holds for both
// the returned result and the wait record passed in.
TEST_F(TarviumHostileAnswers, AnUnreadableAuthorisationPollIsNoAuthorisation) {
    PavistoInstallation& installation = registerInstallation();
    fake.addFault(TarviumFault{"/isAuthorized/", fake.envelope(R"({"isAuthorized": "talvez"})")});
    // The record starts as not authorised, so the second check shows that the poll did not set it.
    AuthorizationWait wait{"code", u"Moto G", false};
    const IsAuthorizedResult polled = installation.isAuthorized(wait);
    EXPECT_FALSE(polled.authorized);
    EXPECT_FALSE(wait.authorized);
}

class LumoraHostileAnswers : public LumoraTest {};

TEST_F(LumoraHostileAnswers, EveryOperationFailsWithItsOwnResult) {
    fake.addUser(fastUser());
    struct LoginCase {
        int status;
        std::string body;
        std::string message;
    };
    // Only the 500 case reports its status. A 401 whose message field is a number is unreadable
    // like any 200 of the wrong shape.
    for (const LoginCase& c :
         {LoginCase{200, R"({"id": [1]})", kUnreadable}, LoginCase{200, "[]", kUnreadable},
          LoginCase{200, deeplyNested(5000), kUnreadable},
          LoginCase{500, deeplyNested(5000), "Lumora respondeu com status 500"},
          LoginCase{401, R"([{"message": 1}])", kUnreadable}}) {
        fake.failNext(LumoraEndpoint::Login, c.status, c.body);
        const LumoraLoginResult login = LumoraInstallation::login(credentials());
        EXPECT_EQ(login.message, c.message) << c.body.substr(0, 40);
        EXPECT_EQ(login.condition, NetworkCondition::ONLINE);
        // No failed login yields an installation object.
        EXPECT_EQ(login.installation, nullptr);
    }

    LumoraInstallation& installation = linkAccount();
    ASSERT_TRUE(installation.fetchWallet().succeeded());
    // The key count after one good fetch is the baseline. Each wrong wallet answer below must
    // leave it unchanged.
    const size_t keys = installation.Wallet->keyReferences().size();
    for (const std::string& body :
         {std::string("[]"), std::string(R"({"certificados": [[1]]})"), deeplyNested(5000)}) {
        fake.failNext(LumoraEndpoint::Wallet, 200, body);
        // Without the stored LastModified the fetch cannot be answered not-modified, so the wrong
        // body is really read.
        installation.Wallet->LastModified.clear();
        const RefreshResult wallet = installation.fetchWallet();
        EXPECT_EQ(wallet.message, kUnreadable) << body.substr(0, 40);
        EXPECT_EQ(wallet.status, RefreshStatus::FAILED);
        EXPECT_EQ(installation.Wallet->keyReferences().size(), keys);
    }
    // A top-level array gives the unreadable message. A push-code field that holds an object
    // instead gives the JSON library's conversion text as the message.
    fake.failNext(LumoraEndpoint::PhoneStatus, 200, "[]");
    EXPECT_EQ(installation.fetchPhoneStatus().message, kUnreadable);
    fake.failNext(LumoraEndpoint::PhoneStatus, 200, R"({"usuarioPossuiCodigoPush": {}})");
    EXPECT_EQ(installation.fetchPhoneStatus().message, "Value is not convertible to bool.");
    fake.failNext(LumoraEndpoint::InvalidateWallet, 400, R"({"message": {"a": 1}})");
    // For a message field that holds an object, the check only requires that some message is
    // reported.
    EXPECT_NE(installation.invalidateWallet().message, "");
}

}  // namespace
}  // namespace zentrak::model
