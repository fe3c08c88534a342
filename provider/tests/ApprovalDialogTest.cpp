// The approval prompts as the user meets them: the dialogs are answered by the scripted dialog host,
// the sessions by the fake Lumora services.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>

#include "LumoraKeyFixture.h"
#include "zentrak/model/Exceptions.h"
#include "zentrak/provider/DialogResources.h"
#include "zentrak/provider/KeyRefWithPrompt.h"
#include "zentrak/testing/ScriptedDialogHost.h"

namespace zentrak::provider {
namespace {

using model::NetworkCondition;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StrEq;
using ::testing::ThrowsMessage;
using zentrak::testing::LumoraEndpoint;
using zentrak::testing::PushAnswer;
using zentrak::testing::ScriptedDialogHost;

// The fixture registers the dialog resources with a null module before each test, so the scripted
// host can find the dialogs that the wrapper asks for.
class ApprovalDialogTest : public test::LumoraKeyFixture {
protected:
    ApprovalDialogTest() { registerDialogResources(nullptr); }

    // Counts the Session calls recorded by the fake services; each OK pressed in the PIN dialog
    // shows up as one call.
    size_t sessionRequests() { return fake.callsTo(LumoraEndpoint::Session).size(); }
    // For this fixture's key, a fresh wrapper reports needsPrompt false once a session token is
    // cached, so the helper reads that cache state.
    bool cached() { return !KeyRefWithPrompt(&key()).needsPrompt(); }
};

TEST_F(ApprovalDialogTest, AWrongPinShowsTheServicesMessageAndTheRightOneClosesTheDialog) {
    // 1023 characters is the longest value the fields accept; the next test shows that 1024 is
    // refused.
    const std::string longest(1023, 'x');
    // The script opens dialog 9, submits the long PIN with an OTP, and waits for the services'
    // refusal text in control 1004. It then retypes only the PIN field 1002 and submits again,
    // with the OTP from the first attempt still in 1003.
    ScriptedDialogHost host(
        "dialog 9\n"
        "type 1002 " +
        longest +
        "\n"
        "type 1003 123456\n"
        "press ok\n"
        "wait-text 1004 PIN ou OTP inválido\n"
        "type 1002 1234\n"
        "press ok\n");
    KeyRefWithPrompt wrapper(&key());
    // 1 is the OK result, the same value the host logs as end 1.
    EXPECT_EQ(wrapper.promptForPinAndOtp(), 1);

    const auto sessions = fake.callsTo(LumoraEndpoint::Session);
    ASSERT_EQ(sessions.size(), 2u) << "one request per OK";
    EXPECT_EQ(sessions[0].body["pin"], longest) << "1023 characters are accepted";
    EXPECT_EQ(sessions[1].body["pin"], "1234");
    EXPECT_THAT(host.log(), Contains("end 1"));
    // Signing after the prompt proves that the session opened by the second OK was cached for this
    // key.
    wrapper.sign(u"SHA256", hash.data(), hash.size(), output.data(), output.size());
    EXPECT_TRUE(signedByKey());
}

TEST_F(ApprovalDialogTest, A1024CharacterFieldIsRefusedAndTheDialogStays) {
    // The 1024-character PIN makes OK raise a message box instead of sending a request; the dialog
    // then takes new input, and only the second OK reaches the services.
    ScriptedDialogHost host(
        "dialog 9\n"
        "type 1002 " +
        std::string(1024, 'x') +
        "\n"
        "press ok\n"
        "answer-messagebox ok\n"
        "type 1002 1234\n"
        "type 1003 123456\n"
        "press ok\n");
    EXPECT_EQ(KeyRefWithPrompt(&key()).promptForPinAndOtp(), 1);
    EXPECT_THAT(host.log(), Contains(HasSubstr("messagebox \"Erro\" \"Valor deveria ser menor.\"")));
    // Exactly one session request was made: the refused value never left the dialog.
    EXPECT_EQ(sessionRequests(), 1u);
}

TEST_F(ApprovalDialogTest, OfflineIsShownAndCancellingRaisesAndCachesNothing) {
    // Closing the fake services makes the session request fail, which the dialog reports as
    // offline in control 1004.
    fake.close();
    ScriptedDialogHost host(
        "dialog 9\n"
        "type 1002 1234\n"
        "type 1003 123456\n"
        "press ok\n"
        "wait-text 1004 O Zentrak está offline\n"
        "press cancel\n");
    KeyRefWithPrompt wrapper(&key());
    EXPECT_THAT([&] { wrapper.promptForPinAndOtp(); },
                ThrowsMessage<model::BaseException>(StrEq("Usuário cancelou entrada de PIN e OTP")));
    // end 2 is the Cancel result; the wrapper turns it into the cancellation exception and still
    // needs a prompt afterwards.
    EXPECT_THAT(host.log(), Contains("end 2"));
    EXPECT_TRUE(wrapper.needsPrompt());
}

TEST_F(ApprovalDialogTest, WithoutADisplayThePromptFailsInWords) {
    // With no display the host cannot show dialog 9, so the prompt fails before any session
    // request is made.
    ScriptedDialogHost host("no-display\n");
    try {
        KeyRefWithPrompt(&key()).promptForPinAndOtp();
        FAIL() << "no failure";
    } catch (const model::BaseException& failure) {
        EXPECT_THAT(failure.what(), HasSubstr("display"));
    }
    EXPECT_EQ(sessionRequests(), 0u);
}

TEST_F(ApprovalDialogTest, AnApprovedPushClosesTheWaitingDialog) {
    // Push mode shows waiting dialog 10 in place of the PIN dialog.
    installation.AuthorizationMode = u"push";
    ScriptedDialogHost host("dialog 10\n");
    // The phone approves once the waiting dialog shows.
    fake.setPushAnswer(user.id, PushAnswer::Approve, [&] { return !host.logLines("show").empty(); });
    KeyRefWithPrompt wrapper(&key());
    // An approved push gives ONLINE with an empty message, the same result as a successful PIN
    // login.
    EXPECT_EQ(wrapper.promptForPush(), AuthenticationResult(NetworkCondition::ONLINE, ""));
    // The wrapper ends the waiting dialog with 2 once the answer arrives.
    EXPECT_THAT(host.log(), Contains("end 2"));
    EXPECT_TRUE(cached());
}

TEST_F(ApprovalDialogTest, EscapeOnTheWaitingDialogDoesNotEndTheCallBeforeTheResult) {
    installation.AuthorizationMode = u"push";
    ScriptedDialogHost host(
        "dialog 10\n"
        "escape\n");
    // The phone approves only after Escape has ended the waiting dialog; the call waits for it.
    std::atomic<bool> approve{false};
    fake.setPushAnswer(user.id, PushAnswer::Approve, [&] { return approve.load(); });
    KeyRefWithPrompt wrapper(&key());
    // The prompt runs on another thread, so this thread can watch the host log while the push is
    // still pending.
    auto prompt = std::async(std::launch::async, [&] { return wrapper.promptForPush(); });
    EXPECT_TRUE(host.waitForLog("end"));
    // Half a second with no result shows that the call kept waiting for the phone after Escape
    // closed the dialog.
    EXPECT_EQ(prompt.wait_for(std::chrono::milliseconds(500)), std::future_status::timeout)
        << "the call ended with the dialog";
    approve = true;
    EXPECT_EQ(prompt.get(), AuthenticationResult(NetworkCondition::ONLINE, ""));
    // The log lines starting with e are just the Escape and one end; no error line appears.
    EXPECT_THAT(host.logLines("e"), ElementsAre("escape", "end 2"));  // and no error
    wrapper.sign(u"SHA256", hash.data(), hash.size(), output.data(), output.size());
    EXPECT_TRUE(signedByKey());
}

TEST_F(ApprovalDialogTest, AFailingPushRequestClosesTheWaitingDialogAndRaises) {
    installation.AuthorizationMode = u"push";
    // The detached key has no ptrZentrak_, so the push request throws inside promptForPush.
    model::KeyReference detached = detachedKey();
    ScriptedDialogHost host("dialog 10\n");
    EXPECT_THAT([&] { KeyRefWithPrompt(&detached).promptForPush(); },
                ThrowsMessage<model::BaseException>(StrEq("ptrZentrak_ not set")));
    // The waiting dialog is ended even when the request throws.
    EXPECT_THAT(host.log(), Contains("end 2"));
}

TEST_F(ApprovalDialogTest, TwoPushPromptsKeepTheirOwnWaitingDialogs) {
    installation.AuthorizationMode = u"push";
    std::atomic<bool> otherFailed{false};
    // The phone approves only after the other prompt has failed, so the first dialog is still open
    // while that failure happens.
    fake.setPushAnswer(user.id, PushAnswer::Approve, [&] { return otherFailed.load(); });
    ScriptedDialogHost host(
        "dialog 10\n"
        "dialog 10\n");
    model::KeyReference detached = detachedKey();
    // One prompt fails at once while the other's dialog waits for the phone: the first must not close
    // the second's dialog, and the second's result arrives all the same.
    auto waiting = std::async(std::launch::async, [&] { return KeyRefWithPrompt(&key()).promptForPush(); });
    EXPECT_TRUE(host.waitForLog("show"));
    EXPECT_THROW(KeyRefWithPrompt(&detached).promptForPush(), model::BaseException);
    // So far only the failing prompt's dialog has ended.
    EXPECT_EQ(host.logLines("end").size(), 1u) << "the waiting dialog is still open";
    otherFailed = true;
    EXPECT_EQ(waiting.get(), AuthenticationResult(NetworkCondition::ONLINE, ""));
    // Both dialogs have ended with 2, each closed by its own prompt.
    EXPECT_EQ(host.logLines("end 2").size(), 2u);
}

}  // namespace
}  // namespace zentrak::provider
