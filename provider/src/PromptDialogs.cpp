// The dialog procedures of the two approval dialogs and the reading of their fields.
#include <exception>
#include <string>

#include "PromptContext.h"
#include "platform/text.h"
#include "platform/wipe.h"
#include "zentrak/provider/DialogResources.h"

namespace zentrak::provider {

namespace {

// A message of the service or of a failure for the status line; bytes that are not UTF-8 are dropped.
std::u16string statusText(const std::string& message) {
    // When the conversion throws, only the bytes below 0x80 are kept, each as one UTF-16 unit, so
    // a message with a stray byte still shows its ASCII part.
    try {
        return platform::utf8ToUtf16(message);
    } catch (const std::exception&) {
        std::u16string ascii;
        for (unsigned char c : message)
            if (c < 0x80) ascii.push_back(c);
        return ascii;
    }
}

void showStatus(HWND dialog, const std::u16string& text) {
    SetDlgItemTextW(dialog, kStatusLineId, text.c_str());
}

// The OK button of the PIN dialog: opens the session with the fields' values.
void submitPinAndOtp(HWND dialog, PromptContext& context) {
    // The PIN is read before the OTP; a field that is too long leaves both buffers wiped and the
    // dialog open.
    if (!readDialogItemText(dialog, kPinEditId, context.pin) ||
        !readDialogItemText(dialog, kOtpEditId, context.otp)) {
        context.wipe();
        return;
    }
    if (context.wrapper == nullptr) {
        context.wipe();
        EndDialog(dialog, IDCANCEL);
        return;
    }
    // The values are copied into the parameters before the buffers are wiped, and the copies are
    // wiped after the call below, whether it returned or threw.
    AuthenticationParameters parameters{{u"pin", context.pin}, {u"otp", context.otp}};
    context.wipe();
    AuthenticationResult result;
    try {
        result = context.wrapper->authenticateWithPinAndOtp(parameters);
    } catch (const std::exception& failure) {
        // A thrown failure becomes a status message with ONLINE, so the dialog stays open and
        // shows the error text.
        result = {model::NetworkCondition::ONLINE, failure.what()};
    } catch (...) {
        result = {model::NetworkCondition::ONLINE, "Erro desconhecido"};
    }
    for (auto& entry : parameters) platform::wipe(entry.second);

    // A message wins over the condition: the dialog closes with IDOK only for an empty message
    // with a condition other than OFFLINE.
    const auto& [condition, message] = result;
    if (!message.empty())
        showStatus(dialog, statusText(message));
    else if (condition == model::NetworkCondition::OFFLINE)
        showStatus(dialog, u"O Zentrak está offline");
    else
        EndDialog(dialog, IDOK);
}

}  // namespace

// Runs under the same mutex as resultArrived, so a result that arrived before the window existed
// closes the window at once instead of being lost.
void PushWait::opened(HWND dialog) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (resultArrived_) {
        EndDialog(dialog, IDCANCEL);
        return;
    }
    dialog_ = dialog;
}

// Forgets the window so that a later resultArrived does not end it a second time.
void PushWait::cancelled(HWND dialog) {
    std::lock_guard<std::mutex> lock(mutex_);
    EndDialog(dialog, IDCANCEL);
    dialog_ = nullptr;
}

// Sets the flag even when no window is open yet, so that opened can check it later.
void PushWait::resultArrived() {
    std::lock_guard<std::mutex> lock(mutex_);
    resultArrived_ = true;
    if (dialog_ != nullptr) EndDialog(dialog_, IDCANCEL);
    dialog_ = nullptr;
}

void PromptContext::wipe() {
    platform::wipeMemory(pin, sizeof pin);
    platform::wipeMemory(otp, sizeof otp);
}

PromptContext& promptContext() {
    // thread_local gives each thread its own wrapper, push wait and buffers, so a dialog procedure
    // running on the thread that showed the dialog finds that thread's values.
    thread_local PromptContext context;
    return context;
}

PromptScope::PromptScope(KeyRefWithPrompt* wrapper, PushWait* pushWait) {
    promptContext().wrapper = wrapper;
    promptContext().pushWait = pushWait;
}

PromptScope::~PromptScope() {
    PromptContext& context = promptContext();
    context.wrapper = nullptr;
    context.pushWait = nullptr;
    context.wipe();
}

// Fails with a message box when the text would not fit together with its terminator. Otherwise the
// first unit of the buffer is set to the length, because EM_GETLINE reads the maximum count there,
// and the text is terminated after the copied units, or left empty if the count is outside
// 0..length.
bool readDialogItemText(HWND dialog, int controlId, WCHAR* buffer) {
    const LRESULT length = SendDlgItemMessageW(dialog, controlId, EM_LINELENGTH, 0, 0);
    if (length >= static_cast<LRESULT>(kDialogFieldCapacity)) {
        MessageBoxW(dialog, u"Valor deveria ser menor.", u"Erro", MB_ICONERROR);
        return false;
    }
    buffer[0] = static_cast<WCHAR>(length);
    const LRESULT copied =
        SendDlgItemMessageW(dialog, controlId, EM_GETLINE, 0, reinterpret_cast<LPARAM>(buffer));
    buffer[copied >= 0 && copied <= length ? copied : 0] = u'\0';
    return true;
}

INT_PTR pinAndOtpDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
    if (message == WM_INITDIALOG) return TRUE;
    if (message != WM_COMMAND) return FALSE;
    switch (LOWORD(wParam)) {
        case IDOK:
            try {
                submitPinAndOtp(dialog, promptContext());
            } catch (...) {
                promptContext().wipe();
                showStatus(dialog, u"Erro ao abrir a sessão");
            }
            break;
        case IDCANCEL:
            EndDialog(dialog, IDCANCEL);
            break;
        default:
            break;
    }
    return TRUE;
}

INT_PTR pushWaitDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
    PushWait* wait = promptContext().pushWait;
    if (message == WM_INITDIALOG) {
        if (wait) wait->opened(dialog);
        return TRUE;
    }
    if (message != WM_COMMAND) return FALSE;
    if (LOWORD(wParam) == IDCANCEL) {
        if (wait)
            wait->cancelled(dialog);
        else
            EndDialog(dialog, IDCANCEL);
    }
    return TRUE;
}

}  // namespace zentrak::provider
