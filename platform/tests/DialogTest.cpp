/*
 * Runs DialogBoxParamW, EndDialog, SetDlgItemTextW, SendDlgItemMessageW and MessageBoxW against a
 * ScriptedDialogHost, which replays a script of user actions and logs what it was shown. The
 * fixture registers one dialog template for a made-up module handle once per suite; show points
 * the static current at the running fixture, and recordingProc records each message into seen and
 * reads the edit on OK. Tests then compare seen, the return value, the last error and the host
 * log.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "platform/dialogresources.h"
#include "platform/lasterror.h"
#include "platform/message.h"
#include "platform/text.h"
#include "platform/winerror.h"
#include "platform/winuser.h"
#include "zentrak/testing/ScriptedDialogHost.h"

namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using zentrak::testing::ScriptedDialogHost;

// Used only as the key under which resources are registered and looked up.
const HMODULE kModule = reinterpret_cast<HMODULE>(0x5e110000);
constexpr WORD kDialogId = 9;
constexpr int kEdit = 1002;
constexpr int kStatus = 1004;

// Every item gets empty text and the same 50x14 size at 0,0, which is what the host log records.
platform::DialogItemTemplate control(const char16_t* className, int id, DWORD style) {
    return platform::dialogItem(className, id, u"", 0, 0, 50, 14, style);
}

// A small dialog: an edit, a status line, OK and Cancel.
class DialogTest : public ::testing::Test {
protected:
    // Registered once for the whole suite; the lambda holds its own copy of the template, so the
    // local dialog may go out of scope.
    static void SetUpTestSuite() {
        platform::DialogTemplate dialog;
        dialog.id = kDialogId;
        dialog.caption = u"Teste";
        dialog.cx = 200;
        dialog.cy = 100;
        dialog.items = {control(platform::kEditClass, kEdit, WS_BORDER | ES_PASSWORD),
                        control(platform::kStaticClass, kStatus, SS_LEFT),
                        control(platform::kButtonClass, IDOK, BS_DEFPUSHBUTTON),
                        control(platform::kButtonClass, IDCANCEL, BS_PUSHBUTTON)};
        platform::registerModuleResources(kModule, [dialog] {
            return platform::ModuleResources{{dialog}, {}};
        });
    }

    // recordingProc is static and reaches the fixture only through current, so it must be set
    // before the dialog starts. The 42 comes back as WM_INITDIALOG's lParam, giving "init 42".
    INT_PTR show(DLGPROC proc) {
        current = this;
        return DialogBoxParamW(kModule, MAKEINTRESOURCEW(kDialogId), nullptr, proc, 42);
    }

    // What the dialog procedure saw, and what it should do on OK.
    static inline DialogTest* current = nullptr;
    std::vector<std::string> seen;
    std::u16string typed;
    // Ends the dialog with IDOK by default; some tests replace it to act before or instead of
    // ending.
    std::function<void(HWND)> onOk = [](HWND dialog) { EndDialog(dialog, IDOK); };
    // Atomic because the cross-thread test reads it while the dialog loop runs.
    std::atomic<HWND> window{nullptr};

    // Records the messages, reads the edit on OK and ends on Cancel.
    static INT_PTR recordingProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
        // Valid only while show or a test has set current to the running fixture.
        auto& self = *current;
        switch (message) {
            case WM_INITDIALOG:
                self.seen.push_back("init " + std::to_string(lParam));
                // Stored so another thread can end this dialog by its handle.
                self.window = dialog;
                return TRUE;
            case WM_CLOSE:
                self.seen.push_back("close");
                // Returning FALSE leaves the close to default handling, which then delivers
                // command 2, as the close case expects.
                return FALSE;
            case WM_COMMAND:
                self.seen.push_back("command " + std::to_string(LOWORD(wParam)));
                if (LOWORD(wParam) == IDOK) {
                    // EM_GETLINE takes its capacity in the buffer's first WCHAR and writes no
                    // terminator, so the count it returns trims the result. For "1234": length 4,
                    // buffer of 5, buffer[0] = 4, copied 4, typed "1234".
                    const auto length = SendDlgItemMessageW(dialog, kEdit, EM_LINELENGTH, 0, 0);
                    std::u16string buffer(static_cast<size_t>(length) + 1, u'\0');
                    buffer[0] = static_cast<WCHAR>(length);
                    const auto copied = SendDlgItemMessageW(dialog, kEdit, EM_GETLINE, 0,
                                                            reinterpret_cast<LPARAM>(buffer.data()));
                    self.typed = buffer.substr(0, static_cast<size_t>(copied));
                    self.onOk(dialog);
                } else if (LOWORD(wParam) == IDCANCEL) {
                    EndDialog(dialog, IDCANCEL);
                }
                return TRUE;
            default:
                return FALSE;
        }
    }
};

// FormatMessageW returns the character count without a terminator, which sizes the string; the
// expected texts end in "\r\n".
std::string systemMessage(DWORD code) {
    WCHAR buffer[512];
    const DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                        code, 0, buffer, 512, nullptr);
    return platform::utf16ToUtf8(std::u16string(buffer, length));
}

TEST_F(DialogTest, OkRunsInitThenTheCommandAndReturnsTheEndResult) {
    ScriptedDialogHost host("dialog 9\ntype 1002 1234\npress ok\n");
    EXPECT_EQ(show(recordingProc), IDOK);
    EXPECT_THAT(seen, ElementsAre("init 42", "command 1"));
    EXPECT_EQ(typed, u"1234");
    EXPECT_THAT(host.log(), Contains("dialog 9 \"Teste\" 200x100 font \"\" 0 weight 400"));
    // The logged style carries WS_CHILD and WS_VISIBLE on top of WS_BORDER | ES_PASSWORD; typed
    // text is logged only as a character count.
    EXPECT_THAT(host.log(), Contains("item 1002 EDIT \"\" 0 0 50 14 style=0x50800020"));
    EXPECT_THAT(host.logLines("type"), ElementsAre("type 1002 4 characters"));
    EXPECT_THAT(host.logLines("end"), ElementsAre("end 1"));
}

// Cancel button, escape and the close box all end as command 2 and return IDCANCEL.
TEST_F(DialogTest, CancelEscapeAndTheCloseBoxArriveAsCancel) {
    const struct {
        const char* step;
        std::vector<std::string> seen;
    } cases[] = {
        {"press cancel", {"init 42", "command 2"}},
        {"escape", {"init 42", "command 2"}},
        {"close", {"init 42", "close", "command 2"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.step);
        ScriptedDialogHost host(std::string("dialog 9\n") + c.step + "\n");
        seen.clear();
        EXPECT_EQ(show(recordingProc), IDCANCEL);
        EXPECT_EQ(seen, c.seen);
        EXPECT_THAT(host.logLines("end"), ElementsAre("end 2"));
    }
}

// The script only opens the dialog, so it stays up until the ender thread, spinning until
// WM_INITDIALOG stored the handle, ends it with 7.
TEST_F(DialogTest, EndDialogFromAnotherThreadEndsTheRunningLoop) {
    ScriptedDialogHost host("dialog 9\n");
    std::thread ender([this] {
        while (!window.load()) std::this_thread::yield();
        EXPECT_TRUE(EndDialog(window.load(), 7));
    });
    EXPECT_EQ(show(recordingProc), 7);
    ender.join();
    EXPECT_THAT(host.logLines("end"), ElementsAre("end 7"));
    // The dialog is gone: its handle is no longer a window.
    EXPECT_FALSE(EndDialog(window.load(), 1));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
}

TEST_F(DialogTest, LongTypedTextsArriveWhole) {
    // Lengths just below, at and well past 1024 characters must reach the edit complete.
    for (size_t length : {1023u, 1024u, 4000u}) {
        SCOPED_TRACE(length);
        ScriptedDialogHost host("dialog 9\ntype 1002 " + std::string(length, 'x') + "\npress ok\n");
        EXPECT_EQ(show(recordingProc), IDOK);
        EXPECT_EQ(typed, std::u16string(length, u'x'));
    }
}

// With a capacity of 3 in buffer[0], "abcdef" yields "abc" over the first three slots; buffer[3]
// keeps its '#', so no terminator was written.
TEST_F(DialogTest, GetLineCopiesNoMoreThanTheBufferHoldsAndNoTerminator) {
    ScriptedDialogHost host("dialog 9\ntype 1002 abcdef\npress ok\n");
    std::vector<WCHAR> buffer(8, u'#');
    LRESULT copied = -1;
    onOk = [&](HWND dialog) {
        buffer[0] = 3;
        copied = SendDlgItemMessageW(dialog, kEdit, EM_GETLINE, 0, reinterpret_cast<LPARAM>(buffer.data()));
        EndDialog(dialog, IDOK);
    };
    EXPECT_EQ(show(recordingProc), IDOK);
    EXPECT_EQ(copied, 3);
    EXPECT_EQ(std::u16string(buffer.begin(), buffer.begin() + 4), u"abc#");
}

// The first OK with "errado" sets the status and shows a message box while the dialog stays open;
// the script waits for that status text before answering the box, then the second OK ends it.
TEST_F(DialogTest, StatusTextAndMessageBoxReachTheHostWhileTheDialogStays) {
    ScriptedDialogHost host(
        "dialog 9\ntype 1002 errado\npress ok\nwait-text 1004 PIN inválido\nanswer-messagebox ok\n"
        "type 1002 certo\npress ok\n");
    int boxResult = 0;
    onOk = [&](HWND dialog) {
        if (typed == u"errado") {
            EXPECT_TRUE(SetDlgItemTextW(dialog, kStatus, u"PIN inválido"));
            boxResult = MessageBoxW(dialog, u"Valor deveria ser menor.", u"Erro", MB_OK | MB_ICONERROR);
        } else {
            EndDialog(dialog, IDOK);
        }
    };
    EXPECT_EQ(show(recordingProc), IDOK);
    EXPECT_EQ(boxResult, IDOK);
    EXPECT_EQ(typed, u"certo");
    EXPECT_THAT(host.log(), Contains("text 1004 \"PIN inválido\""));
    EXPECT_THAT(host.log(), Contains("messagebox \"Erro\" \"Valor deveria ser menor.\" type=0x10"));
}

// With no owner the script starts directly at the message box step; MB_OKCANCEL is logged as
// type=0x1.
TEST_F(DialogTest, MessageBoxWithoutOwnerHasAHostOfItsOwn) {
    ScriptedDialogHost host("messagebox cancel\n");
    EXPECT_EQ(MessageBoxW(nullptr, u"Continuar?", u"Pergunta", MB_OKCANCEL), IDCANCEL);
    EXPECT_THAT(host.log(), Contains("messagebox \"Pergunta\" \"Continuar?\" type=0x1"));
}

// Each case returns -1 and sets a last error whose system message is checked too. "wrong dialog"
// scripts dialog 10 while 9 is shown, which the caller sees as a failed host.
TEST_F(DialogTest, DialogsThatCannotBeShownFailWithAReason) {
    const struct {
        const char* name;
        const char* script;  // null: no host program at all
        DWORD error;
        const char* message;
    } cases[] = {
        {"no display", "no-display\n", ERROR_DIALOG_NO_DISPLAY,
         "No display is available to show the dialog.\r\n"},
        {"no host", nullptr, ERROR_DIALOG_HOST_NOT_FOUND,
         "The program that shows dialogs (zentrak-dialog-host) was not found.\r\n"},
        {"host stops", "dialog 9\nexit\n", ERROR_DIALOG_HOST_FAILED,
         "The program that shows dialogs stopped before the dialog was closed.\r\n"},
        {"wrong dialog", "dialog 10\n", ERROR_DIALOG_HOST_FAILED,
         "The program that shows dialogs stopped before the dialog was closed.\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Left empty for the null script, so no host exists at all.
        std::optional<ScriptedDialogHost> host;
        if (c.script) host.emplace(c.script);
        SetLastError(0);
        EXPECT_EQ(show(recordingProc), -1);
        EXPECT_EQ(GetLastError(), c.error);
        EXPECT_EQ(systemMessage(c.error), c.message);
    }
}

TEST_F(DialogTest, UnknownTemplatesAndWindowsAreRefused) {
    ScriptedDialogHost host("dialog any\n");
    EXPECT_EQ(DialogBoxParamW(kModule, MAKEINTRESOURCEW(77), nullptr, recordingProc, 0), -1);
    EXPECT_EQ(GetLastError(), ERROR_RESOURCE_NAME_NOT_FOUND);
    EXPECT_EQ(DialogBoxParamW(nullptr, MAKEINTRESOURCEW(kDialogId), nullptr, recordingProc, 0), -1);
    EXPECT_EQ(GetLastError(), ERROR_RESOURCE_NAME_NOT_FOUND);
    const HWND notAWindow = reinterpret_cast<HWND>(0x1234);
    // An invalid owner returns 0, not -1, and sets ERROR_INVALID_WINDOW_HANDLE.
    EXPECT_EQ(DialogBoxParamW(kModule, MAKEINTRESOURCEW(kDialogId), notAWindow, recordingProc, 0), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
    EXPECT_FALSE(SetDlgItemTextW(notAWindow, kStatus, u"x"));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
    EXPECT_EQ(MessageBoxW(notAWindow, u"x", u"y", MB_OK), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
    // None of the refused calls reached the host.
    EXPECT_TRUE(host.log().empty());
}

// Registering must not run the factory; the first lookup runs it, the second reuses its result,
// and a factory that throws makes its dialogs fail as a missing resource.
TEST_F(DialogTest, ResourcesAreMadeOnceOnTheFirstLookupAndAFailedMakeRefusesTheirDialogs) {
    const HMODULE lazyModule = reinterpret_cast<HMODULE>(0x1a2e0000);
    const HMODULE failingModule = reinterpret_cast<HMODULE>(0xfa110000);
    // Static so the capturing lambda can count calls without holding a reference to a local.
    static std::atomic<int> made{0};
    platform::DialogTemplate dialog;
    dialog.id = kDialogId;
    dialog.items = {control(platform::kButtonClass, IDCANCEL, BS_PUSHBUTTON)};
    platform::registerModuleResources(lazyModule, [dialog] {
        ++made;
        return platform::ModuleResources{{dialog}, {}};
    });
    platform::registerModuleResources(failingModule,
                                      []() -> platform::ModuleResources { throw std::bad_alloc(); });
    EXPECT_EQ(made, 0);

    ScriptedDialogHost host("dialog 9\npress cancel\ndialog 9\npress cancel\n");
    for (int round = 0; round < 2; ++round) {
        // Set by hand because DialogBoxParamW is called directly here rather than through show.
        current = this;
        EXPECT_EQ(DialogBoxParamW(lazyModule, MAKEINTRESOURCEW(kDialogId), nullptr, recordingProc, 0),
                  IDCANCEL);
    }
    EXPECT_EQ(made, 1);
    EXPECT_EQ(DialogBoxParamW(failingModule, MAKEINTRESOURCEW(kDialogId), nullptr, recordingProc, 0), -1);
    EXPECT_EQ(GetLastError(), ERROR_RESOURCE_NAME_NOT_FOUND);
}

// One host serves successive dialogs, each taking the next part of the script.
TEST_F(DialogTest, DialogsOneAfterAnotherTakeTheScriptInOrder) {
    ScriptedDialogHost host("dialog 9\npress cancel\ndialog 9\ntype 1002 segundo\npress ok\n");
    EXPECT_EQ(show(recordingProc), IDCANCEL);
    EXPECT_EQ(show(recordingProc), IDOK);
    EXPECT_EQ(typed, u"segundo");
    EXPECT_THAT(host.logLines("end"), ElementsAre("end 2", "end 1"));
}

}  // namespace
