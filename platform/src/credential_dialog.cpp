/*
 * Builds an in-memory dialog template for a credential prompt and runs it modally through
 * runDialog, collecting what the user typed. showCredentialDialog points the thread-local typed at
 * its own answer, so credentialDialogProc can read both edit controls through SendDlgItemMessageW
 * on OK before ending the dialog. The pointer is cleared once runDialog returns. The dialog's
 * return value picks the result code: IDOK gives NO_ERROR, IDCANCEL gives ERROR_CANCELLED, and
 * anything else takes the last error, with the typed texts wiped on both failures.
 */
#include "credential_dialog.h"

#include "apiguard.h"
#include "dialog_internal.h"
#include "platform/lasterror.h"
#include "platform/module.h"
#include "platform/text.h"
#include "platform/wipe.h"

namespace platform {

namespace {

constexpr WORD kEnglishUs = 0x0409;

DialogTemplate credentialTemplate(const CredentialPromptRequest& request) {
    DialogTemplate dialog;
    dialog.id = kCredentialDialogId;
    dialog.language = kEnglishUs;
    dialog.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_CENTER | DS_SHELLFONT;
    dialog.cx = 240;
    dialog.cy = 112;
    // An empty caption falls back to "Connect to " plus the target, e.g. target "srv" gives
    // "Connect to srv".
    dialog.caption = request.caption.empty() ? u"Connect to " + request.targetName : request.caption;
    dialog.fontName = u"MS Shell Dlg";
    dialog.pointSize = 8;
    // Positions are in dialog units. The user name field starts filled with request.userName,
    // while the password field starts empty and is masked by ES_PASSWORD.
    dialog.items = {
        dialogItem(kStaticClass, kCredentialMessageId, request.message, 7, 7, 226, 24, SS_LEFT),
        dialogItem(kStaticClass, kNoControlId, u"User name:", 7, 40, 50, 8, SS_LEFT),
        dialogItem(kEditClass, kCredentialUserNameId, request.userName, 60, 38, 173, 14,
                   WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL),
        dialogItem(kStaticClass, kNoControlId, u"Password:", 7, 62, 50, 8, SS_LEFT),
        dialogItem(kEditClass, kCredentialPasswordId, u"", 60, 60, 173, 14,
                   WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL | ES_PASSWORD),
        dialogItem(kButtonClass, IDOK, u"OK", 126, 90, 50, 14, WS_TABSTOP | BS_DEFPUSHBUTTON),
        dialogItem(kButtonClass, IDCANCEL, u"Cancel", 183, 90, 50, 14, WS_TABSTOP | BS_PUSHBUTTON),
    };
    return dialog;
}

// The typed texts, read when OK is pressed; the prompt runs on one thread at a time.
thread_local CredentialPromptAnswer* typed = nullptr;

std::u16string controlText(HWND dialog, int id) {
    const auto length = SendDlgItemMessageW(dialog, id, WM_GETTEXTLENGTH, 0, 0);
    // The one extra character leaves room for the terminator WM_GETTEXT writes, and the resize
    // then drops it, so a five-character text comes back with size 5.
    std::u16string text(static_cast<size_t>(length) + 1, u'\0');
    SendDlgItemMessageW(dialog, id, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()));
    text.resize(static_cast<size_t>(length));
    return text;
}

INT_PTR credentialDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
    if (message != WM_COMMAND) return FALSE;
    // OK is acted on only while showCredentialDialog has pointed typed at its answer.
    if (LOWORD(wParam) == IDOK && typed) {
        typed->userName = controlText(dialog, kCredentialUserNameId);
        typed->password = controlText(dialog, kCredentialPasswordId);
        EndDialog(dialog, IDOK);
    } else if (LOWORD(wParam) == IDCANCEL) {
        EndDialog(dialog, IDCANCEL);
    }
    // Every WM_COMMAND counts as handled; all other messages return FALSE.
    return TRUE;
}

}  // namespace

CredentialPromptAnswer showCredentialDialog(const CredentialPromptRequest& request) {
    CredentialPromptAnswer answer;
    typed = &answer;
    // The dialog host program is looked up relative to the module this code is loaded from.
    const HMODULE layer = moduleContaining(reinterpret_cast<const void*>(&showCredentialDialog));
    // guarded turns a failure inside runDialog into -1, which reaches the GetLastError branch
    // below.
    const INT_PTR result = guarded(INT_PTR{-1}, [&] {
        return runDialog(layer, {credentialTemplate(request), {}}, nullptr, credentialDialogProc, 0);
    });
    // answer lives only in this frame, so the pointer to it is dropped before anything else runs
    // on this thread.
    typed = nullptr;
    if (result == IDOK) {
        answer.result = NO_ERROR;
    } else {
        answer.result = result == IDCANCEL ? ERROR_CANCELLED : GetLastError();
        wipe(answer.userName);
        wipe(answer.password);
    }
    return answer;
}

}  // namespace platform
