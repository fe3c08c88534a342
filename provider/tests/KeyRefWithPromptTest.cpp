/*
 * These tests drive KeyRefWithPrompt against the fake Lumora services without clicking through
 * dialogs. authenticateWithPinAndOtp is called directly, push mode runs with no waiting dialog
 * shown, and the PIN prompt is tried with no dialog host at all. Each test reads the fake's
 * recorded calls and the key's needsPrompt state. Together they show that a session token is
 * cached only after a successful login, and that every new wrapper on the same key then uses it.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "LumoraKeyFixture.h"
#include "zentrak/model/Device.h"
#include "zentrak/model/Exceptions.h"
#include "zentrak/provider/DialogResources.h"
#include "zentrak/provider/KeyRefWithPrompt.h"

namespace zentrak::provider {
namespace {

using model::NetworkCondition;
using ::testing::StrEq;
using ::testing::ThrowsMessage;
using zentrak::testing::LumoraEndpoint;
using zentrak::testing::PushAnswer;

// The file name of this test program.
std::string programName() {
    char path[4096];
    // readlink does not add a terminator, so the returned length is used directly, and a failure
    // gives an empty name.
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    const std::string full(path, length > 0 ? static_cast<size_t>(length) : 0);
    // With no slash, find_last_of gives npos, and npos + 1 wraps to 0, which keeps the whole
    // string.
    return full.substr(full.find_last_of('/') + 1);
}

class KeyRefWithPromptTest : public test::LumoraKeyFixture {
protected:
    KeyRefWithPromptTest() { registerDialogResources(nullptr); }

    void signThrough(KeyRefWithPrompt& wrapper) {
        wrapper.sign(u"SHA256", hash.data(), hash.size(), output.data(), output.size());
    }
};

TEST_F(KeyRefWithPromptTest, AKeyWithACachedTokenSignsWithoutAPrompt) {
    KeyRefWithPrompt first(&key());
    EXPECT_TRUE(first.needsPrompt());
    const AuthenticationResult opened =
        first.authenticateWithPinAndOtp({{u"pin", u"1234"}, {u"otp", u"123456"}});
    // On failure, the second member of the result carries the services' message, which is shown
    // with the assertion.
    ASSERT_EQ(opened, AuthenticationResult(NetworkCondition::ONLINE, "")) << opened.second;
    signThrough(first);
    EXPECT_TRUE(signedByKey());

    // Another signature with the same key, through a new wrapper (as each CryptoAPI or PKCS#11
    // signature builds one): the cached token serves it.
    output.assign(output.size(), 0);
    KeyRefWithPrompt second(&key());
    EXPECT_FALSE(second.needsPrompt());
    signThrough(second);
    EXPECT_TRUE(signedByKey());
    // One session request served both signatures, while each signature was still its own Sign
    // call.
    EXPECT_EQ(fake.callsTo(LumoraEndpoint::Session).size(), 1u);
    EXPECT_EQ(fake.callsTo(LumoraEndpoint::Sign).size(), 2u);
}

TEST_F(KeyRefWithPromptTest, APhoneKeyNeverPrompts) {
    model::Device phone;
    // A key on a bare Device with the pavisto strategy reports that no prompt is needed, even
    // though it shares the Lumora connection.
    model::KeyReference phoneKey(&phone, key().Certificate, model::pavistoSignatureStrategy);
    phoneKey.ptrZentrak_ = key().ptrZentrak_;
    EXPECT_FALSE(KeyRefWithPrompt(&phoneKey).needsPrompt());
}

TEST_F(KeyRefWithPromptTest, AWrongPinIsTheServicesMessageAndCachesNothing) {
    KeyRefWithPrompt wrapper(&key());
    const AuthenticationResult refused =
        wrapper.authenticateWithPinAndOtp({{u"pin", u"0000"}, {u"otp", u"123456"}});
    EXPECT_EQ(refused.first, NetworkCondition::ONLINE);
    // A refusal comes back as the services' message in the result, not as an exception.
    EXPECT_FALSE(refused.second.empty());
    EXPECT_TRUE(KeyRefWithPrompt(&key()).needsPrompt());
}

TEST_F(KeyRefWithPromptTest, WithoutADialogHostThePinPromptFailsWithAClearText) {
    KeyRefWithPrompt wrapper(&key());
    try {
        wrapper.promptForPinAndOtp();
        FAIL() << "no failure";
    } catch (const model::BaseException& failure) {
        EXPECT_STRNE(failure.what(), "") << "the reason in words";
        // A missing dialog host must not be reported as a user cancel.
        EXPECT_STRNE(failure.what(), "Usuário cancelou entrada de PIN e OTP");
    }
    EXPECT_TRUE(fake.callsTo(LumoraEndpoint::Session).empty());
    EXPECT_TRUE(wrapper.needsPrompt());
}

TEST_F(KeyRefWithPromptTest, APushApprovalNamesThisProgramAndSignsEvenWithoutAWaitingDialog) {
    installation.AuthorizationMode = u"push";
    // The application name sent with the push is this program's file name.
    EXPECT_EQ(hostApplicationFileVersion(), model::toWide(programName()));

    KeyRefWithPrompt wrapper(&key());
    ASSERT_TRUE(wrapper.needsPrompt());
    ASSERT_EQ(wrapper.promptForPush(), AuthenticationResult(NetworkCondition::ONLINE, ""));
    EXPECT_EQ(fake.sessions().at(0).applicationName, programName());
    EXPECT_TRUE(fake.sessions().at(0).push);
    signThrough(wrapper);
    EXPECT_TRUE(signedByKey());

    fake.setPushAnswer(user.id, PushAnswer::Refuse);
    KeyRefWithPrompt refusedKey(&installation.Wallet->KeyReferences.at(0));
    // Clears the token cached by the approved push, so the second prompt goes to the phone again.
    zentrak::provider::SessionTokenCache::instance().clear();
    const AuthenticationResult refused = refusedKey.promptForPush();
    EXPECT_EQ(refused.first, NetworkCondition::ONLINE);
    // A refused push is an ONLINE result carrying the message, not an exception, and it leaves the
    // key needing a prompt.
    EXPECT_EQ(refused.second, "Autorização recusada no celular");
    EXPECT_TRUE(refusedKey.needsPrompt());
}

TEST_F(KeyRefWithPromptTest, AFailingPushRequestRaisesInTheCaller) {
    installation.AuthorizationMode = u"push";
    model::KeyReference detached = detachedKey();
    KeyRefWithPrompt wrapper(&detached);
    EXPECT_THAT([&] { wrapper.promptForPush(); },
                ThrowsMessage<model::BaseException>(StrEq("ptrZentrak_ not set")));
}

}  // namespace
}  // namespace zentrak::provider
