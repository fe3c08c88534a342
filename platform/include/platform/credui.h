#pragma once
// CredUIPromptForCredentialsW: one process-wide credential prompt, shown one at a time. It is a dialog of
// the dialog host (winuser.h) unless the program installed a driver of its own (tests do).
#include <functional>
#include <string>

#include "platform/winerror.h"
#include "platform/wintypes.h"

using HBITMAP = void*;

struct CREDUI_INFOW {
    DWORD cbSize;
    HWND hwndParent;
    PCWSTR pszMessageText;
    PCWSTR pszCaptionText;
    HBITMAP hbmBanner;
};
using PCREDUI_INFOW = CREDUI_INFOW*;

struct SecHandle {
    ULONG_PTR dwLower;
    ULONG_PTR dwUpper;
};
using PCtxtHandle = SecHandle*;

constexpr ULONG CREDUI_MAX_USERNAME_LENGTH = 513;
constexpr ULONG CREDUI_MAX_PASSWORD_LENGTH = 256;

constexpr DWORD CREDUI_FLAGS_INCORRECT_PASSWORD = 0x00001;
constexpr DWORD CREDUI_FLAGS_DO_NOT_PERSIST = 0x00002;
constexpr DWORD CREDUI_FLAGS_ALWAYS_SHOW_UI = 0x00080;
constexpr DWORD CREDUI_FLAGS_GENERIC_CREDENTIALS = 0x40000;

// The user name and password buffers hold their capacity in characters, terminator included; the user
// name buffer's text is shown as the initial user name. On NO_ERROR both receive the typed texts
// (cut to fit); otherwise they stay as they were. Returns NO_ERROR, ERROR_CANCELLED,
// ERROR_INVALID_PARAMETER, the driver's code, or why the dialog could not be shown (as DialogBoxParamW
// sets it: no display, no dialog host...).
DWORD CredUIPromptForCredentialsW(PCREDUI_INFOW uiInfo, PCWSTR targetName, PCtxtHandle reserved,
                                  DWORD authError, PWSTR userName, ULONG userNameMaxChars, PWSTR password,
                                  ULONG passwordMaxChars, BOOL* save, DWORD flags);

namespace platform {

// The credential dialog's template id and controls, as dialog hosts see them.
constexpr WORD kCredentialDialogId = 1;
constexpr int kCredentialMessageId = 1000;
constexpr int kCredentialUserNameId = 1001;
constexpr int kCredentialPasswordId = 1002;

struct CredentialPromptRequest {
    std::u16string caption;
    std::u16string message;
    std::u16string targetName;
    std::u16string userName;  // initial user name
    DWORD authError = 0;
    DWORD flags = 0;
    ULONG userNameMaxChars = 0;
    ULONG passwordMaxChars = 0;
};

struct CredentialPromptAnswer {
    DWORD result = 0;  // NO_ERROR when the user confirmed
    std::u16string userName;
    std::u16string password;
    bool save = false;
};

using CredentialPromptDriver = std::function<CredentialPromptAnswer(const CredentialPromptRequest&)>;

// Installs the driver that shows every later prompt of the process; an empty function removes it.
void setCredentialPromptDriver(CredentialPromptDriver driver);

}  // namespace platform
