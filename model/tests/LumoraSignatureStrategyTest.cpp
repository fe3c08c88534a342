/*
 * Tests the Lumora signature strategy against the fake Lumora service. The fixture registers a
 * fake user, links an installation and fetches its wallet, so that key() names the user's first
 * key. A session is opened with PIN and OTP, or by push approval. Its token, wrapped in
 * SessionTokenAuthentication, is the only credential sign accepts. Each test checks the strategy's
 * results and exceptions, and also the JSON bodies the fake recorded for the Session and Sign
 * endpoints.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "LumoraTestSupport.h"
#include "SignatureCheck.h"
#include "zentrak/model/JsonTransport.h"
#include "zentrak/model/LumoraSignatureStrategy.h"

namespace zentrak::model {
namespace {

using namespace test;
using ::testing::StartsWith;
using zentrak::testing::FakeLumoraUser;
using zentrak::testing::LumoraEndpoint;
using zentrak::testing::PushAnswer;

class LumoraSigning : public LumoraTest {
protected:
    // Members initialise in declaration order, so the fake user exists before linkAccount logs in
    // with the default credentials. The wallet must be fetched before key() can index
    // KeyReferences. Any outcome other than UPDATED throws, which aborts the test in its
    // constructor.
    LumoraSigning() : user(fake.addUser(fastUser())), installation(linkAccount()) {
        const RefreshResult fetched = installation.fetchWallet();
        if (fetched.status != RefreshStatus::UPDATED) throw std::runtime_error("wallet: " + fetched.message);
    }

    // Calls at(0), which throws if the wallet holds no key. fastUser() asks the fake for one key
    // by default.
    const KeyReference& key() const { return installation.Wallet->KeyReferences.at(0); }

    // The default PIN and OTP are the values that SessionWithPinAndOtpThenASignatureThatVerifies
    // expects to see in the request body. Passing "9999" as the PIN is rejected, as
    // SessionRefusals shows.
    PasswordAndOtpAuthentication otp(const std::string& pin = "1234", const std::string& code = "123456",
                                     bool push = false) const {
        return PasswordAndOtpAuthentication(installation.DesktopCode, kLumoraKeyName, toWide(pin),
                                            toWide(code), u"Leitor de PDF", push);
    }

    // The message is preset to "stale" so that tests can tell whether openSession overwrote it.
    // The offline case, for example, expects "" afterwards.
    SessionResult open(const UserAuthentication& credentials) {
        SessionResult result;
        result.message = "stale";
        strategy().openSession(result, key(), &credentials);
        return result;
    }

    // The helper opens a session and throws if no token came back. It returns the token in the
    // credential kind that sign accepts, since sign refuses PasswordAndOtpAuthentication.
    SessionTokenAuthentication session() {
        const SessionResult opened = open(otp());
        if (!opened.opened()) throw std::runtime_error("session: " + opened.message);
        return SessionTokenAuthentication(installation.DesktopCode, kLumoraKeyName, opened.token);
    }

    // Goes through the process-wide pointer that KeyReference::strategy also holds, and not
    // through the instance directly.
    static SignatureStrategy& strategy() { return *lumoraSignatureStrategy; }

    const FakeLumoraUser user;
    LumoraInstallation& installation;
    const std::vector<uint8_t> hash = sha256Of("documento");
    // With 1024-bit keys a signature is 128 bytes, so it fills this buffer exactly. The 0xEE fill
    // lets failure tests prove that nothing was written.
    std::vector<uint8_t> output = std::vector<uint8_t>(128, 0xEE);
};

TEST_F(LumoraSigning, TheProcessWideStrategyIsTheOneInstance) {
    EXPECT_EQ(lumoraSignatureStrategy, &LumoraSignatureStrategy::instance);
    EXPECT_EQ(key().strategy, lumoraSignatureStrategy);
    EXPECT_EQ(strategy().interactionState(), InteractionState::NO_USER_INTERACTION);
}

TEST_F(LumoraSigning, SessionWithPinAndOtpThenASignatureThatVerifies) {
    const SessionTokenAuthentication credentials = session();

    // The serial number and issuer in the body come from splitting the key's name. They must equal
    // the fake user's first key.
    const auto sessionCall = fake.callsTo(LumoraEndpoint::Session).at(0);
    EXPECT_TRUE(sessionCall.authorized);
    EXPECT_EQ(sessionCall.body["desktopCode"], desktopCode(installation));
    EXPECT_EQ(sessionCall.body["pin"], "1234");
    EXPECT_EQ(sessionCall.body["otp"], "123456");
    EXPECT_EQ(sessionCall.body["push"], false);
    EXPECT_EQ(sessionCall.body["nomeAplicacaoDesktop"], "Leitor de PDF");
    EXPECT_EQ(sessionCall.body["serialNumber"], user.keys[0].serialNumber);
    EXPECT_EQ(sessionCall.body["issue"], user.keys[0].issuer);
    EXPECT_EQ(toNarrow(credentials.sessionToken), fake.sessions().at(0).token);

    // The signature is written into output and then checked against the key's certificate, so the
    // fake's answer must be a real signature over hash.
    strategy().sign(key(), u"SHA256", hash.data(), hash.size(), output.data(), output.size(), &credentials);

    EXPECT_TRUE(signatureVerifies(user.keys[0].certificate.get(), "SHA256", hash, output));
    const auto signCall = fake.callsTo(LumoraEndpoint::Sign).at(0);
    EXPECT_TRUE(signCall.authorized);
    EXPECT_EQ(signCall.body["sessionToken"], toNarrow(credentials.sessionToken));
    EXPECT_EQ(signCall.body["algorithm"], "SHA256");
    // A single hash is sent as a one-element array with id 0 and the raw digest in base64.
    ASSERT_EQ(signCall.body["hashArray"].size(), 1u);
    EXPECT_EQ(signCall.body["hashArray"][0]["id"], 0);
    EXPECT_EQ(signCall.body["hashArray"][0]["hash"],
              zentrak::testing::base64Encode(std::string(hash.begin(), hash.end())));
}

TEST_F(LumoraSigning, PushApprovalOpensTheSession) {
    // Push mode with an empty PIN and OTP still opens a session. The empty PIN field is still
    // present in the request.
    const SessionResult approved = open(otp("", "", true));
    EXPECT_TRUE(approved.opened()) << approved.message;
    EXPECT_FALSE(approved.token.empty());
    EXPECT_EQ(fake.callsTo(LumoraEndpoint::Session).at(0).body["pin"], "") << "sent also when empty";
    EXPECT_TRUE(fake.sessions().at(0).push);

    // A refusal on the phone comes back as a message with no token, not as an exception.
    fake.setPushAnswer(user.id, PushAnswer::Refuse);
    const SessionResult refused = open(otp("", "", true));
    EXPECT_EQ(refused.message, "Autorização recusada no celular");
    EXPECT_EQ(refused.token, u"");
}

TEST_F(LumoraSigning, SessionRefusals) {
    struct Case {
        int status;
        std::string body;
        std::string message;
    };
    // Each case primes only the next Session call. The cases show several rules. For 401, a
    // "message" is appended only when the body is an object with a non-null message. For 200,
    // status alone never yields a token. A "message" field replaces the generic text. A non-object
    // body or a non-string token reads as unparsable. A status that is not a bool surfaces
    // jsoncpp's conversion error.
    for (const Case& c :
         {Case{401, "", "Abertura de sessão não realizada. Erro HTTP(401)"},
          Case{401, R"({"message": null})", "Abertura de sessão não realizada. Erro HTTP(401)"},
          Case{401, R"({"message": "x"})", "Abertura de sessão não realizada. Erro HTTP(401): \"x\""},
          Case{401, "[1]", "Abertura de sessão não realizada. Erro HTTP(401)"},
          Case{200, R"({"status": false})", "Abertura de sessão não realizada"},
          Case{200, R"({"status": true})", "Abertura de sessão não realizada"},
          Case{200, R"({"message": "Conta bloqueada"})", "Conta bloqueada"},
          Case{200, "[]", "Impossível interpretar resposta do servidor"},
          Case{200, R"({"status": true, "token": [1]})", "Impossível interpretar resposta do servidor"},
          Case{200, R"({"status": "sim"})", "Value is not convertible to bool."}}) {
        fake.failNext(LumoraEndpoint::Session, c.status, c.body);
        const SessionResult result = open(otp());
        EXPECT_EQ(result.message, c.message) << c.body;
        EXPECT_EQ(result.token, u"");
        EXPECT_EQ(result.condition, NetworkCondition::ONLINE);
        EXPECT_FALSE(result.opened());
    }
    // The fake's own rejection of a wrong PIN, with no primed failure.
    EXPECT_EQ(open(otp("9999")).message, "PIN ou OTP inválido");

    // With the fake closed the result is OFFLINE, and the preset "stale" message is cleared to "".
    fake.close();
    const SessionResult offline = open(otp());
    EXPECT_EQ(offline.condition, NetworkCondition::OFFLINE);
    EXPECT_EQ(offline.message, "");
    EXPECT_EQ(offline.token, u"");
}

TEST_F(LumoraSigning, SigningFailures) {
    const SessionTokenAuthentication credentials = session();
    // The message, and whether it is a refusal by the service.
    const auto signWith = [&](const SessionTokenAuthentication& used) -> std::pair<std::string, bool> {
        try {
            strategy().sign(key(), u"SHA256", hash.data(), hash.size(), output.data(), output.size(), &used);
        } catch (const SignatureRefused& refusal) {
            return {refusal.what(), true};
        } catch (const BaseException& failure) {
            return {failure.what(), false};
        }
        return {"signed", false};
    };
    struct Case {
        int status;
        std::string body;
        std::string message;
        bool refused;
    };
    // Unlike session failures, sign appends ": null" when the HTTP body has no message or is not
    // an object. HTTP 403 and a top-level status false count as refusals. HTTP 500, a per-hash
    // failure, an empty idArray, an empty signature and unparsable shapes do not.
    for (const Case& c :
         {Case{500, "", "Assinatura não realizada. Erro HTTP(500): null", false},
          Case{403, R"({"message": "negado"})", "Assinatura não realizada. Erro HTTP(403): \"negado\"", true},
          Case{200, R"({"status": false, "message": "Saldo insuficiente"})", "Saldo insuficiente", true},
          Case{200, R"({"status": true, "idArray": [{"status": false, "message": "Hash recusado"}]})",
               "Hash recusado", false},
          Case{200, R"({"status": true, "idArray": []})", "", false},
          Case{200, R"({"status": true, "idArray": [{"status": true, "signatureBase64": ""}]})",
               "Assinatura vazia na resposta do servidor", false},
          Case{200, "[]", "Impossível interpretar resposta do servidor", false},
          Case{200, R"({"status": true, "idArray": [7]})", "Impossível interpretar resposta do servidor",
               false},
          Case{403, "[1]", "Assinatura não realizada. Erro HTTP(403): null", true}}) {
        fake.failNext(LumoraEndpoint::Sign, c.status, c.body);
        EXPECT_EQ(signWith(credentials), std::make_pair(c.message, c.refused)) << c.body;
    }
    // None of the failures above, not even the partial answers, touched the output buffer.
    EXPECT_EQ(output, std::vector<uint8_t>(128, 0xEE)) << "nothing was written";

    // Once the fake has ended its sessions, the still-held token is refused. A closed server is
    // reported as offline and is not a refusal.
    fake.endSessions();
    EXPECT_EQ(signWith(credentials), std::make_pair(std::string("Sessão inválida ou expirada"), true));
    fake.close();
    EXPECT_EQ(signWith(credentials), std::make_pair(std::string("Servidor está offline"), false));
}

TEST_F(LumoraSigning, ASignatureLongerThanTheBufferIsNotWritten) {
    const SessionTokenAuthentication credentials = session();
    std::vector<uint8_t> small(127, 0xEE);
    // The inner try checks the exact message, which carries both sizes (128 against 127), then
    // rethrows so that EXPECT_THROW also sees the type.
    EXPECT_THROW(
        {
            try {
                strategy().sign(key(), u"SHA256", hash.data(), hash.size(), small.data(), small.size(),
                                &credentials);
            } catch (const BaseException& failure) {
                EXPECT_STREQ(failure.what(), "Assinatura de 128 bytes não cabe no espaço de 127 bytes");
                throw;
            }
        },
        BaseException);
    EXPECT_EQ(small, std::vector<uint8_t>(127, 0xEE));
}

TEST_F(LumoraSigning, KeyNamesAreSplitAtRunsOfSemicolons) {
    KeyReference doubled = key();
    // A run of semicolons counts as one separator, so the issuer is sent without a leading ';'.
    doubled.KeyName = toWide(user.keys[0].serialNumber + ";;" + user.keys[0].issuer);
    const PasswordAndOtpAuthentication credentials = otp();
    SessionResult result;
    strategy().openSession(result, doubled, &credentials);
    EXPECT_TRUE(result.opened()) << result.message;
    EXPECT_EQ(fake.callsTo(LumoraEndpoint::Session).at(0).body["issue"], user.keys[0].issuer);

    KeyReference single = key();
    single.KeyName = toWide(user.keys[0].serialNumber);
    // A name with no semicolon fails in both openSession and sign before any request is made. The
    // session count stays at 1, from the doubled name, and Sign is never called.
    EXPECT_THROW(strategy().openSession(result, single, &credentials), BaseException);
    const SessionTokenAuthentication token(installation.DesktopCode, kLumoraKeyName, result.token);
    EXPECT_THROW(
        strategy().sign(single, u"SHA256", hash.data(), hash.size(), output.data(), output.size(), &token),
        BaseException);
    try {
        strategy().openSession(result, single, &credentials);
    } catch (const BaseException& failure) {
        EXPECT_THAT(failure.what(), StartsWith("Nome de chave sem emissor"));
    }
    EXPECT_EQ(fake.callsTo(LumoraEndpoint::Session).size(), 1u) << "nothing sent for a name without issuer";
    EXPECT_TRUE(fake.callsTo(LumoraEndpoint::Sign).empty());
}

TEST_F(LumoraSigning, CredentialsOfTheWrongKindAreRefused) {
    const PasswordAndOtpAuthentication password = otp();
    const SessionTokenAuthentication token(installation.DesktopCode, kLumoraKeyName, u"t");
    const UserAuthentication plain(installation.DesktopCode, kLumoraKeyName);
    SessionResult result;
    // openSession accepts only PasswordAndOtpAuthentication. The token, the plain base type and
    // nullptr all fail with the same message, and no Session request is sent.
    for (const UserAuthentication* wrong : {static_cast<const UserAuthentication*>(&token), &plain,
                                            static_cast<const UserAuthentication*>(nullptr)}) {
        try {
            strategy().openSession(result, key(), wrong);
            ADD_FAILURE() << "opened";
        } catch (const BaseException& failure) {
            EXPECT_STREQ(failure.what(), "ptrUserAuthentication not set");
        }
    }
    // sign accepts only SessionTokenAuthentication, and rejects the password credential the same
    // way.
    for (const UserAuthentication* wrong : {static_cast<const UserAuthentication*>(&password), &plain,
                                            static_cast<const UserAuthentication*>(nullptr)}) {
        try {
            strategy().sign(key(), u"SHA256", hash.data(), hash.size(), output.data(), output.size(), wrong);
            ADD_FAILURE() << "signed";
        } catch (const BaseException& failure) {
            EXPECT_STREQ(failure.what(), "ptrUserAuthentication not set");
        }
    }
    EXPECT_TRUE(fake.callsTo(LumoraEndpoint::Session).empty());
}

// The fake signs a batch the way the signature service does: one answer per hash, in order.
TEST_F(LumoraSigning, TheFakeSignsABatchOfHashes) {
    // The request is posted directly to the endpoint, bypassing the strategy, to check that the
    // fake handles several hashes at once.
    const SessionTokenAuthentication credentials = session();
    const std::vector<uint8_t> second = sha256Of("anexo");
    Json::Value body(Json::objectValue);
    body["desktopCode"] = desktopCode(installation);
    body["sessionToken"] = toNarrow(credentials.sessionToken);
    body["serialNumber"] = user.keys[0].serialNumber;
    body["issue"] = user.keys[0].issuer;
    body["algorithm"] = "SHA256";
    for (const auto& each : {hash, second, std::vector<uint8_t>{1, 2, 3}}) {
        Json::Value item(Json::objectValue);
        // On the first pass "hashArray" is still null and has size 0. Append turns it into an
        // array, so the ids run 0, 1, 2.
        item["id"] = body["hashArray"].size();
        item["hash"] = zentrak::testing::base64Encode(std::string(each.begin(), each.end()));
        body["hashArray"].append(item);
    }
    Json::Value answer;
    postJsonWithRequestToken(toWide(fake.url("/api/signature/requestHashSessionSignature")), kLumoraKeyName,
                             body, answer);

    ASSERT_EQ(answer["idArray"].size(), 3u);
    // Only the first two items are real SHA-256 digests. The third is 3 bytes and is expected to
    // fail, which is why the fake records just 2 signatures.
    for (Json::ArrayIndex i = 0; i < 2; ++i) {
        EXPECT_EQ(answer["idArray"][i]["id"].asUInt(), i);
        const auto signature =
            zentrak::testing::base64Decode(answer["idArray"][i]["signatureBase64"].asString());
        ASSERT_TRUE(signature);
        EXPECT_TRUE(signatureVerifies(user.keys[0].certificate.get(), "SHA256", i == 0 ? hash : second,
                                      std::vector<uint8_t>(signature->begin(), signature->end())));
    }
    EXPECT_EQ(answer["idArray"][2]["status"], false) << "not a SHA-256 hash";
    EXPECT_EQ(fake.signatures().size(), 2u);
}

}  // namespace
}  // namespace zentrak::model
