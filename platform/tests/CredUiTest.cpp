/*
 * Checks CredUIPromptForCredentialsW through both of its display paths: a ScriptedDialogHost that
 * plays a script against a dialog, and a ScriptedCredentialPrompt that hands back queued answers.
 * Buffers holds the fixed-size user and password arrays, the save flag and the CREDUI_INFOW that
 * every call reuses. The tests cover what lands in the buffers on success, cancel and truncation,
 * what the prompt was shown, and which arguments are refused before anything appears.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "platform/credui.h"
#include "platform/winerror.h"
#include "zentrak/testing/ScriptedCredentialPrompt.h"
#include "zentrak/testing/ScriptedDialogHost.h"

namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// The array sizes, 514 and 257, are also the largest counts the call accepts; the bad-argument
// test shows 515 and 258 being refused.
struct Buffers {
    std::array<char16_t, 514> user{};
    std::array<char16_t, 257> password{};
    BOOL save = FALSE;
    CREDUI_INFOW info{sizeof(CREDUI_INFOW), nullptr, u"Entre com a conta", u"Pavisto", nullptr};

    // Counts default to the full arrays, and other counts probe the argument checks. info is a
    // member, so a change to it, such as cbSize, stays for every later call on the same Buffers.
    DWORD prompt(ULONG userChars = 514, ULONG passwordChars = 257) {
        return CredUIPromptForCredentialsW(&info, u"TheServer", nullptr, 0, user.data(), userChars,
                                           password.data(), passwordChars, &save,
                                           CREDUI_FLAGS_GENERIC_CREDENTIALS | CREDUI_FLAGS_ALWAYS_SHOW_UI);
    }
    // Reads up to the first zero, so it relies on the call leaving a terminator inside the array.
    std::u16string userText() const { return user.data(); }
    std::u16string passwordText() const { return password.data(); }
};

TEST(CredUi, WithoutADriverOrADialogHostNothingIsShown) {
    Buffers buffers;
    // Prefilled so the test can show that a call which finds no host leaves the buffer as it was.
    buffers.user[0] = u'a';
    EXPECT_EQ(buffers.prompt(), ERROR_DIALOG_HOST_NOT_FOUND);
    EXPECT_EQ(buffers.userText(), u"a");
}

TEST(CredUi, WithoutADriverTheDialogHostAsks) {
    // Three prompts in script order: the first fills edits 1001 and 1002 and presses OK, the
    // second types only a password and escapes, the third reports that no display is available.
    zentrak::testing::ScriptedDialogHost host(
        "dialog 1\ntype 1001 maria\ntype 1002 segredo\npress ok\n"
        "dialog 1\ntype 1002 outro\nescape\n"
        "no-display\n");
    Buffers buffers;
    buffers.user = {u'j', u'o'};

    EXPECT_EQ(buffers.prompt(), NO_ERROR);
    EXPECT_EQ(buffers.userText(), u"maria");
    EXPECT_EQ(buffers.passwordText(), u"segredo");
    EXPECT_EQ(buffers.prompt(), ERROR_CANCELLED);
    // Cancel keeps the previous password even though "outro" was typed into the dialog.
    EXPECT_EQ(buffers.passwordText(), u"segredo");
    EXPECT_EQ(buffers.prompt(), ERROR_DIALOG_NO_DISPLAY);

    const auto log = host.log();
    EXPECT_THAT(log, Contains(HasSubstr("dialog 1 \"Pavisto\"")));
    EXPECT_THAT(log, Contains(StartsWith("item 1000 STATIC \"Entre com a conta\"")));
    // The prefilled "jo" becomes the starting text of edit 1001, while edit 1002 starts empty.
    EXPECT_THAT(log, Contains(StartsWith("item 1001 EDIT \"jo\"")));
    EXPECT_THAT(log, Contains(StartsWith("item 1002 EDIT \"\"")));
    // Every log line is checked so that the typed password never appears in it.
    for (const auto& line : log) EXPECT_THAT(line, Not(HasSubstr("segredo")));
}

TEST(CredUi, ConfirmedPromptFillsTheBuffersCutToFit) {
    zentrak::testing::ScriptedCredentialPrompt prompt;
    prompt.answer(u"maria", u"segredo");
    // 600 and 300 characters come back as 513 and 256: each is one short of its array, leaving
    // room for the terminator.
    prompt.answer(std::u16string(600, u'u'), std::u16string(300, u'p'));
    Buffers buffers;
    buffers.user = {u'j', u'o'};

    EXPECT_EQ(buffers.prompt(), NO_ERROR);
    EXPECT_EQ(buffers.userText(), u"maria");
    EXPECT_EQ(buffers.passwordText(), u"segredo");
    EXPECT_EQ(buffers.prompt(), NO_ERROR);
    EXPECT_EQ(buffers.userText(), std::u16string(513, u'u'));
    EXPECT_EQ(buffers.passwordText(), std::u16string(256, u'p'));

    const auto shown = prompt.prompts();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].caption, u"Pavisto");
    EXPECT_EQ(shown[0].message, u"Entre com a conta");
    EXPECT_EQ(shown[0].targetName, u"TheServer");
    EXPECT_EQ(shown[0].userName, u"jo");
    EXPECT_EQ(shown[0].flags, CREDUI_FLAGS_GENERIC_CREDENTIALS | CREDUI_FLAGS_ALWAYS_SHOW_UI);
}

TEST(CredUi, CancelledPromptLeavesTheBuffers) {
    zentrak::testing::ScriptedCredentialPrompt prompt;
    prompt.cancel();
    Buffers buffers;
    buffers.user = {u'j', u'o'};
    EXPECT_EQ(buffers.prompt(), ERROR_CANCELLED);
    EXPECT_EQ(buffers.userText(), u"jo");
    EXPECT_EQ(buffers.passwordText(), u"");
}

TEST(CredUi, BadArgumentsAreRefusedBeforeAnythingIsShown) {
    zentrak::testing::ScriptedCredentialPrompt prompt;
    Buffers buffers;
    EXPECT_EQ(buffers.prompt(515, 257), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(buffers.prompt(514, 258), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(buffers.prompt(0, 257), ERROR_INVALID_PARAMETER);
    buffers.info.cbSize = 3;
    EXPECT_EQ(buffers.prompt(), ERROR_INVALID_PARAMETER);
    // The prompt exists but was never reached, so all four calls failed on their arguments alone.
    EXPECT_EQ(prompt.promptCount(), 0u);
}

}  // namespace
