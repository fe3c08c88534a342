/*
 * Tests the Pavisto strategy, which signs on a phone through the fake Tarvium service. sign pushes
 * the hash and then polls "/isDone/" with a fake clock. It stops at a signature, a refusal, a
 * failure, or once a poll ends after one minute. The fixture registers an installation, adds a
 * phone with one key and links it. It then builds a KeyReference from that key's certificate with
 * the Pavisto strategy. The tests check the result text, the total sleep and the calls the fake
 * recorded.
 */
#include <gtest/gtest.h>

#include "ModelTestSupport.h"
#include "SignatureCheck.h"
#include "TarviumTestSupport.h"
#include "zentrak/model/PavistoSignatureStrategy.h"

namespace zentrak::model {
namespace {

using namespace test;
using zentrak::testing::FakePhone;
using zentrak::testing::PhoneAnswer;
using zentrak::testing::TarviumFault;

// The polls of one signature come 6, 11, 15, 18, 20, 21, 22 ... seconds after the push: the 45th at 60
// seconds, the 46th at 61.
constexpr int kPollsWithinTheMinute = 45;

class PavistoSigning : public TarviumTest {
protected:
    // Members initialise in declaration order: the phone is built before key, which needs its
    // certificate. The phone is linked to the installation's code, and KeyName is set to the phone
    // key's name, which the push then carries.
    PavistoSigning()
        : installation(registerInstallation()),
          phone(fake.addPhone(TarviumTest::phone("Celular", "7777777777aaaa"))),
          key(nullptr, varn::signer::Certificate(phone.keys.at(0).certificate.get()),
              pavistoSignatureStrategy),
          credentials(installation.InstallationCode, kInstallationKeyName) {
        fake.linkPhone(code(installation), phone.deviceCode);
        key.KeyName = toWide(phone.keys.at(0).keyName);
    }

    // The message of the failure, or "signed".
    std::string sign(size_t capacity = 128) {
        // The buffer is refilled with 0xEE on every call, so each failure can be checked for
        // leaving it untouched.
        output.assign(capacity, 0xEE);
        try {
            strategy().sign(key, u"SHA256", hash.data(), hash.size(), output.data(), output.size(),
                            &credentials);
        } catch (const BaseException& failure) {
            return failure.what();
        }
        return "signed";
    }

    // The next "/isDone/" answers with this content in a signed envelope.
    void answerPollWith(const std::string& content) {
        // Faults are used in the order they were added, so two calls script two polls in a row.
        fake.addFault(TarviumFault{"/isDone/", fake.envelope(content)});
    }

    std::chrono::milliseconds slept() { return clock.clock().slept(); }

    static SignatureStrategy& strategy() { return *pavistoSignatureStrategy; }

    PavistoInstallation& installation;
    const FakePhone phone;
    KeyReference key;
    const UserAuthentication credentials;
    const std::vector<uint8_t> hash = sha256Of("contrato");
    std::vector<uint8_t> output;
};

// By default the phone answers at the first poll, 6 seconds after the push. The push and the poll
// must both carry valid request signatures.
TEST_F(PavistoSigning, ThePhoneSignsAndTheSignatureVerifies) {
    EXPECT_EQ(pavistoSignatureStrategy, &PavistoSignatureStrategy::instance);
    EXPECT_EQ(strategy().interactionState(), InteractionState::PROMPT_ON_PHONE);

    ASSERT_EQ(sign(), "signed");

    EXPECT_TRUE(signatureVerifies(phone.keys[0].certificate.get(), "SHA256", hash, output));
    EXPECT_EQ(slept(), std::chrono::seconds(6));
    EXPECT_EQ(fake.callsTo("/push/").size(), 1u);
    EXPECT_EQ(fake.callsTo("/isDone/").size(), 1u);
    for (const auto& call : fake.calls()) {
        if (call.endpoint == "/push/" || call.endpoint == "/isDone/") {
            EXPECT_TRUE(call.signatureValid);
        }
    }
    const auto pushed = fake.pushes().at(0);
    EXPECT_EQ(pushed.keyName, phone.keys[0].keyName);
    EXPECT_EQ(pushed.hashAlgorithm, "SHA256");
    EXPECT_EQ(pushed.hash, std::string(hash.begin(), hash.end()));
    const Json::Value body = parseJson(fake.callsTo("/push/").at(0).content);
    EXPECT_EQ(body["keyType"], "RSA");
}

// Approval comes after 44 unfinished polls, so the 45th poll, at 60 seconds, still returns the
// signature.
TEST_F(PavistoSigning, TheLastPollWithinTheMinuteStillCounts) {
    fake.setSigningAnswer(phone.deviceCode, PhoneAnswer::Approve, kPollsWithinTheMinute - 1);
    ASSERT_EQ(sign(), "signed");
    EXPECT_EQ(slept(), std::chrono::seconds(60));
    EXPECT_EQ(fake.callsTo("/isDone/").size(), static_cast<size_t>(kPollsWithinTheMinute));
    EXPECT_TRUE(signatureVerifies(phone.keys[0].certificate.get(), "SHA256", hash, output));
}

TEST_F(PavistoSigning, APollThatEndsAfterTheMinuteFailsEvenWithTheSignature) {
    // Approval at the 46th poll lands at 61 seconds. It fails even though the phone did sign.
    fake.setSigningAnswer(phone.deviceCode, PhoneAnswer::Approve, kPollsWithinTheMinute);
    EXPECT_EQ(sign(), "Tempo esgotado");
    EXPECT_EQ(slept(), std::chrono::seconds(61));
    EXPECT_FALSE(fake.pushes().at(0).signature.empty()) << "the phone had signed";
}

TEST_F(PavistoSigning, AnswersThatFinishWithoutASignatureFail) {
    // A finished answer with no element whose status is true yields no signature. A hashArray that
    // is an object instead of an array is an unknown format.
    answerPollWith(R"({"status": "true", "hashArray": []})");
    EXPECT_EQ(sign(), "O celular não devolveu a assinatura");
    answerPollWith(R"({"status": "true", "hashArray": [{"status": "false"}]})");
    EXPECT_EQ(sign(), "O celular não devolveu a assinatura");
    answerPollWith(R"({"status": "true", "hashArray": {"status": "true"}})");
    EXPECT_EQ(sign(), "Formato JSON desconhecido");

    // A refusal on the phone fails with its own message and leaves the output as filled.
    fake.setSigningAnswer(phone.deviceCode, PhoneAnswer::Refuse, 0);
    EXPECT_EQ(sign(), "Assinatura recusada no dispositivo.");
    EXPECT_EQ(output, std::vector<uint8_t>(128, 0xEE));
}

TEST_F(PavistoSigning, TheFirstGoodElementGivesTheSignature) {
    const std::string signature(128, '\x5A');
    // The first poll is unfinished. The second is read 5 seconds later, at 11 seconds. Status is
    // accepted as the string "true" or the bool true, and an element with status "false" is
    // skipped even when it has a signedHash.
    answerPollWith(R"({"status": "false"})");
    answerPollWith(R"({"status": true, "hashArray": [{"status": "false", "signedHash": "AAAA"},
                   {"status": "true", "signedHash": ")" +
                   zentrak::testing::base64Encode(signature) + R"("}]})");
    ASSERT_EQ(sign(), "signed");
    EXPECT_EQ(output, std::vector<uint8_t>(signature.begin(), signature.end()));
    EXPECT_EQ(slept(), std::chrono::seconds(6 + 5));
}

TEST_F(PavistoSigning, ASignatureLongerThanTheBufferIsNotWritten) {
    // The 1024-bit phone key gives 128 bytes, one more than the 127-byte buffer.
    EXPECT_EQ(sign(127), "Assinatura de 128 bytes não cabe no espaço de 127 bytes");
    EXPECT_EQ(output, std::vector<uint8_t>(127, 0xEE));
}

TEST_F(PavistoSigning, ServiceFailures) {
    // HTTP failures report the status code, and a closed server reports 0. A push answer with
    // status "false" gives a fixed text, not the service's message.
    fake.failNext("/push/", 500);
    EXPECT_EQ(sign(), "Problema ao enviar hash para assinatura. Erro HTTP 500");
    fake.addFault(TarviumFault{"/push/", fake.envelope(R"({"status": "false", "message": "Sem celular"})")});
    EXPECT_EQ(sign(), "Erro ao enviar push");
    fake.failNext("/isDone/", 404);
    EXPECT_EQ(sign(), "Problema ao buscar resultado para assinatura. Erro HTTP 404");

    fake.close();
    EXPECT_EQ(sign(), "Problema ao enviar hash para assinatura. Erro HTTP 0");
}

TEST_F(PavistoSigning, AnswersOfTheWrongShapeFailWithTheUnreadableAnswerText) {
    const std::string unreadable = "Impossível interpretar resposta do servidor";
    // Unreadable shapes, either in the push answer or in a poll, give the same text, and the
    // output stays unwritten.
    for (const std::string& content : {std::string("[]"), std::string(R"({"status": {"a": 1}})")}) {
        fake.addFault(TarviumFault{"/push/", fake.envelope(content)});
        EXPECT_EQ(sign(), unreadable) << content;
    }
    for (const std::string& content :
         {std::string("[]"), std::string(R"({"status": "true", "hashArray": [7]})")}) {
        answerPollWith(content);
        EXPECT_EQ(sign(), unreadable) << content;
    }
    EXPECT_EQ(output, std::vector<uint8_t>(128, 0xEE));
}

TEST_F(PavistoSigning, NoSessionAndNoSigningWithoutCredentials) {
    SessionResult result;
    // openSession always throws here. sign with null credentials throws before any push or poll is
    // sent.
    try {
        strategy().openSession(result, key, &credentials);
        ADD_FAILURE() << "opened";
    } catch (const BaseException& failure) {
        EXPECT_STREQ(failure.what(), "\"PavistoSignatureStrategy::openSession\" not implemented");
    }
    output.assign(128, 0);
    EXPECT_THROW(
        strategy().sign(key, u"SHA256", hash.data(), hash.size(), output.data(), output.size(), nullptr),
        BaseException);
    EXPECT_TRUE(fake.callsTo("/push/").empty());
    EXPECT_TRUE(fake.callsTo("/isDone/").empty());
}

}  // namespace
}  // namespace zentrak::model
