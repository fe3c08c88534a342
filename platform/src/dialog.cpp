/*
 * Runs dialogs whose windows live in a separate host program and implements the Win32 dialog calls
 * on top of them. runDialog starts a DialogHost, registers a Dialog in the per-process WindowTable
 * under generated handles, sends the template and calls the dialog procedure with WM_INITDIALOG.
 * It then loops, taking Command and CloseBox events from the host and forwarding them as
 * WM_COMMAND or WM_CLOSE until EndDialog sets ended. Control texts are kept locally: texts typed
 * in the host arrive with each event and are stored before the procedure runs, so text queries are
 * answered from memory, while WM_SETTEXT is also forwarded. OpenDialog's destructor unregisters
 * the handles and finishes the host on every way out.
 */
#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "apiguard.h"
#include "dialog_host.h"
#include "dialog_internal.h"
#include "platform/forksafe.h"
#include "platform/lasterror.h"
#include "platform/module.h"
#include "platform/text.h"
#include "platform/winerror.h"
#include "platform/winuser.h"
#include "platform/wipe.h"

namespace platform {

namespace dp = dialogprotocol;

namespace {

// One template control that has an id. text mirrors what the host shows and is wiped whenever it
// is replaced.
struct Control {
    int id;
    std::u16string className;
    DWORD style;
    std::u16string text;
    HWND handle;
};

// One open dialog: its host, its controls' texts (typed texts arrive with each command) and its end.
class Dialog {
public:
    // Controls with kNoControlId, such as the static labels, are not kept, so no handle or message
    // can reach them.
    Dialog(std::shared_ptr<DialogHost> host, const DialogTemplate& dialog) : host(std::move(host)) {
        for (const auto& item : dialog.items) {
            if (item.id != kNoControlId)
                controls_.push_back({item.id, item.className, item.style, item.text, nullptr});
        }
    }
    ~Dialog() {
        for (auto& control : controls_) wipe(control.text);
    }

    std::vector<Control>& controls() { return controls_; }
    const std::vector<Control>& controls() const { return controls_; }

    // Only edit controls take typed text. Each incoming text is wiped after use, whether or not a
    // control took it.
    void takeEdits(dp::EditTexts& edits) {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto& [id, text] : edits) {
            Control* control = find(id);
            if (control && control->className == kEditClass) {
                wipe(control->text);
                control->text = text;
            }
            wipe(text);
        }
    }

    // Answers the supported text messages from the local copy. An unknown id sets
    // ERROR_CONTROL_ID_NOT_FOUND and returns 0, and any other message returns 0.
    LRESULT controlMessage(int id, UINT message, WPARAM wParam, LPARAM lParam) {
        std::unique_lock<std::mutex> lock(mutex_);
        Control* control = find(id);
        if (!control) return fail(ERROR_CONTROL_ID_NOT_FOUND, LRESULT{0});
        const bool edit = control->className == kEditClass;
        switch (message) {
            case WM_SETTEXT: {
                wipe(control->text);
                control->text = wideText(reinterpret_cast<LPCWSTR>(lParam));
                dp::Message setText;
                setText.type = dp::MessageType::SetText;
                setText.controlId = id;
                setText.text = control->text;
                // The lock is released before sending, because send may block until the host
                // reads.
                lock.unlock();
                host->send(setText);
                setText.wipe();
                return TRUE;
            }
            case WM_GETTEXTLENGTH:
                return static_cast<LRESULT>(control->text.size());
            case WM_GETTEXT: {
                auto* buffer = reinterpret_cast<WCHAR*>(lParam);
                if (!buffer || wParam == 0) return 0;
                // wParam is the buffer size including the terminator; e.g. wParam 4 with text
                // "secret" copies "sec" and returns 3.
                const size_t copied = std::min<size_t>(control->text.size(), wParam - 1);
                std::copy_n(control->text.data(), copied, buffer);
                buffer[copied] = u'\0';
                return static_cast<LRESULT>(copied);
            }
            case EM_LINELENGTH:
                return edit ? static_cast<LRESULT>(control->text.size()) : 0;
            case EM_GETLINE: {
                auto* buffer = reinterpret_cast<WCHAR*>(lParam);
                if (!edit || !buffer || wParam != 0) return 0;
                const size_t copied = std::min<size_t>(control->text.size(), static_cast<WORD>(buffer[0]));
                std::copy_n(control->text.data(), copied, buffer);
                return static_cast<LRESULT>(copied);
            }
            default:
                return 0;
        }
    }

    const std::shared_ptr<DialogHost> host;
    // Set by WindowTable::add.
    HWND handle = nullptr;
    // Set by EndDialog, possibly from another thread, and read by runDialog's loop and by its stop
    // predicate.
    std::atomic<bool> ended{false};
    std::atomic<INT_PTR> result{0};

private:
    Control* find(int id) {
        const auto it =
            std::find_if(controls_.begin(), controls_.end(), [id](const Control& c) { return c.id == id; });
        return it == controls_.end() ? nullptr : &*it;
    }

    std::mutex mutex_;
    std::vector<Control> controls_;
};

// Window handles of open dialogs and their controls.
class WindowTable {
public:
    // What a handle stands for: either the dialog itself or one of its controls, identified by id.
    struct Window {
        std::shared_ptr<Dialog> dialog;
        std::optional<int> controlId;  // none for the dialog itself
    };

    void add(const std::shared_ptr<Dialog>& dialog) {
        std::lock_guard<std::mutex> lock(mutex_);
        // All handles for one dialog are made under one lock hold, so they are consecutive values.
        dialog->handle = newHandle({dialog, std::nullopt});
        for (auto& control : dialog->controls()) control.handle = newHandle({dialog, control.id});
    }

    void remove(const Dialog& dialog) {
        std::lock_guard<std::mutex> lock(mutex_);
        windows_.erase(key(dialog.handle));
        for (const auto& control : dialog.controls()) windows_.erase(key(control.handle));
    }

    std::optional<Window> find(HWND handle) {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto it = windows_.find(key(handle));
        if (it == windows_.end()) return std::nullopt;
        return it->second;
    }

private:
    static uintptr_t key(HWND handle) { return reinterpret_cast<uintptr_t>(handle); }
    // Each handle is the counter after a step of 4, so the first one is 0x10004. The counter only
    // grows, so a removed handle is not handed out again.
    HWND newHandle(Window window) {
        next_ += 4;
        windows_.emplace(next_, std::move(window));
        return reinterpret_cast<HWND>(next_);
    }

    std::mutex mutex_;
    uintptr_t next_ = 0x10000;
    std::unordered_map<uintptr_t, Window> windows_;
};

// Open dialogs are the process's own: a child made by fork() starts without any.
WindowTable& windows() {
    static PerProcess<WindowTable> table;
    return table.get();
}

// Only a dialog's own handle qualifies; a control's handle yields nullptr.
std::shared_ptr<Dialog> findDialog(HWND handle) {
    const auto window = windows().find(handle);
    return window && !window->controlId ? window->dialog : nullptr;
}

// Unregisters the dialog and lets its host go, whichever way the dialog ends.
class OpenDialog {
public:
    explicit OpenDialog(std::shared_ptr<Dialog> dialog) : dialog_(std::move(dialog)) {
        windows().add(dialog_);
    }
    // Runs on every return from runDialog and passes the final result in the host's End message.
    ~OpenDialog() {
        windows().remove(*dialog_);
        dialog_->host->finish(static_cast<int>(dialog_->result.load()));
    }
    OpenDialog(const OpenDialog&) = delete;
    OpenDialog& operator=(const OpenDialog&) = delete;

private:
    std::shared_ptr<Dialog> dialog_;
};

bool isUserEvent(const dp::Message& m) {
    return m.type == dp::MessageType::Command || m.type == dp::MessageType::CloseBox;
}

// Returns nullptr when no kept control has this id.
HWND controlHandle(Dialog& dialog, int id) {
    for (const auto& control : dialog.controls()) {
        if (control.id == id) return control.handle;
    }
    return nullptr;
}

// Waits for the host's answer to a message box or capture request; nothing when the host is gone.
std::optional<dp::Message> request(DialogHost& host, dp::Message message, dp::MessageType answer) {
    // A fresh sequence number pairs this request with its answer, so replies meant for other
    // requests are not taken.
    message.sequence = host.nextSequence();
    if (!host.send(message)) return std::nullopt;
    const uint32_t sequence = message.sequence;
    return host.waitFor([&](const dp::Message& m) { return m.type == answer && m.sequence == sequence; });
}

}  // namespace

INT_PTR runDialog(HMODULE module, const DialogResource& resource, HWND owner, DLGPROC dialogProc,
                  LPARAM initParam) {
    // The owner must be a handle this process registered. It is only checked here and not used
    // otherwise.
    if (owner && !windows().find(owner)) return fail(ERROR_INVALID_WINDOW_HANDLE, INT_PTR{0});
    if (!dialogProc) return fail(ERROR_INVALID_PARAMETER, INT_PTR{-1});
    std::shared_ptr<DialogHost> host;
    try {
        host = DialogHost::start(module);
    } catch (const DialogHostError& error) {
        return fail(error.code, INT_PTR{-1});
    }
    // The dialog is registered before anything is sent, so the procedure can already address it
    // during WM_INITDIALOG.
    auto dialog = std::make_shared<Dialog>(host, resource.dialog);
    OpenDialog open(dialog);
    const HWND handle = dialog->handle;

    dp::Message create;
    create.type = dp::MessageType::Create;
    create.dialog = resource.dialog;
    create.bitmaps = resource.bitmaps;
    host->send(create);
    // The procedure may call EndDialog here. In that case the dialog is never shown and the loop
    // is skipped.
    dialogProc(handle, WM_INITDIALOG, 0, initParam);
    if (!dialog->ended) {
        dp::Message show;
        show.type = dp::MessageType::Show;
        host->send(show);
    }
    while (!dialog->ended) {
        // The stop predicate ends the wait once ended is set; EndDialog calls wake() so that this
        // check runs again.
        auto event = host->waitFor(isUserEvent, [&] { return dialog->ended.load(); });
        if (!event) {
            // Ending and losing the host can coincide, and an ended dialog keeps the result
            // EndDialog gave it.
            if (dialog->ended) break;
            dialog->result = -1;
            return fail(ERROR_DIALOG_HOST_FAILED, INT_PTR{-1});
        }
        // Typed texts are stored before the procedure runs, so its reads see what the user
        // entered.
        dialog->takeEdits(event->edits);
        if (event->type == dp::MessageType::CloseBox) {
            // The close box: WM_CLOSE, whose default handling is a Cancel.
            if (dialogProc(handle, WM_CLOSE, 0, 0)) continue;
            event->controlId = IDCANCEL;
        }
        // Only the low WORD of the id fits in the WM_COMMAND wParam, beside the BN_CLICKED
        // notification code.
        const WORD id = static_cast<WORD>(event->controlId);
        dialogProc(handle, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                   reinterpret_cast<LPARAM>(controlHandle(*dialog, event->controlId)));
    }
    return dialog->result;
}

// Returns empty bytes when the handle is not a dialog or when the host gives no answer.
std::vector<BYTE> captureDialogImage(HWND dialogHandle) {
    const auto dialog = findDialog(dialogHandle);
    if (!dialog) return {};
    dp::Message capture;
    capture.type = dp::MessageType::Capture;
    auto image = request(*dialog->host, capture, dp::MessageType::Image);
    return image ? std::move(image->bytes) : std::vector<BYTE>();
}

}  // namespace platform

using platform::fail;
using platform::guarded;

INT_PTR DialogBoxParamW(HINSTANCE instance, LPCWSTR templateName, HWND owner, DLGPROC dialogProc,
                        LPARAM initParam) {
    return guarded(INT_PTR{-1}, [&] {
        // Only numeric template ids are supported; a named template fails as not found.
        if (!IS_INTRESOURCE(templateName)) return fail(ERROR_RESOURCE_NAME_NOT_FOUND, INT_PTR{-1});
        const auto id = static_cast<WORD>(reinterpret_cast<uintptr_t>(templateName));
        const auto resource = platform::findDialogResource(instance, id);
        if (!resource) return fail(ERROR_RESOURCE_NAME_NOT_FOUND, INT_PTR{-1});
        return platform::runDialog(instance, *resource, owner, dialogProc, initParam);
    });
}

BOOL EndDialog(HWND dialogHandle, INT_PTR result) {
    const auto dialog = platform::findDialog(dialogHandle);
    // A second EndDialog on the same dialog fails, so the first result stands.
    if (!dialog || dialog->ended) return fail(ERROR_INVALID_WINDOW_HANDLE, FALSE);
    dialog->result = result;
    dialog->ended = true;
    // result is stored before ended, so the loop finds the result in place once it sees ended;
    // wake() makes its wait check again.
    dialog->host->wake();
    return TRUE;
}

HWND GetDlgItem(HWND dialogHandle, int controlId) {
    const auto dialog = platform::findDialog(dialogHandle);
    if (!dialog) return fail(ERROR_INVALID_WINDOW_HANDLE, HWND{nullptr});
    const HWND control = platform::controlHandle(*dialog, controlId);
    return control ? control : fail(ERROR_CONTROL_ID_NOT_FOUND, HWND{nullptr});
}

LRESULT SendMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return guarded(LRESULT{0}, [&] {
        const auto found = platform::windows().find(window);
        if (!found) return fail(ERROR_INVALID_WINDOW_HANDLE, LRESULT{0});
        // A dialog's own handle answers no messages here and returns 0.
        if (!found->controlId) return LRESULT{0};
        return found->dialog->controlMessage(*found->controlId, message, wParam, lParam);
    });
}

LRESULT SendDlgItemMessageW(HWND dialogHandle, int controlId, UINT message, WPARAM wParam, LPARAM lParam) {
    return guarded(LRESULT{0}, [&] {
        const auto dialog = platform::findDialog(dialogHandle);
        if (!dialog) return fail(ERROR_INVALID_WINDOW_HANDLE, LRESULT{0});
        return dialog->controlMessage(controlId, message, wParam, lParam);
    });
}

BOOL SetDlgItemTextW(HWND dialogHandle, int controlId, LPCWSTR text) {
    // controlMessage returns TRUE for a successful WM_SETTEXT and 0 for any failure.
    return SendDlgItemMessageW(dialogHandle, controlId, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text))
               ? TRUE
               : FALSE;
}

int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type) {
    return guarded(0, [&] {
        platform::dp::Message box;
        box.type = platform::dp::MessageType::MessageBox;
        box.text = platform::wideText(text);
        // A null caption falls back to "Error".
        box.caption = caption ? platform::wideText(caption) : u"Error";
        box.boxType = type;
        std::shared_ptr<platform::DialogHost> host;
        // With an owner, the box goes to that dialog's host. Without one, a host is started just
        // for this box and finished right after the answer.
        if (owner) {
            const auto window = platform::windows().find(owner);
            if (!window) return fail(ERROR_INVALID_WINDOW_HANDLE, 0);
            host = window->dialog->host;
        } else {
            try {
                host = platform::DialogHost::start(
                    platform::moduleContaining(reinterpret_cast<const void*>(&MessageBoxW)));
            } catch (const platform::DialogHostError& error) {
                return fail(error.code, 0);
            }
        }
        const auto answer = platform::request(*host, box, platform::dp::MessageType::MessageBoxResult);
        if (!owner) host->finish(0);
        if (!answer) return fail(ERROR_DIALOG_HOST_FAILED, 0);
        return answer->result;
    });
}
