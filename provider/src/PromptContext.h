#pragma once
// How a prompting thread hands its wrapper to the dialog procedure that runs on the same thread.
#include <mutex>

#include "platform/winuser.h"
#include "zentrak/provider/KeyRefWithPrompt.h"

namespace zentrak::provider {

// The waiting dialog of one push prompt. It is closed once the push result has arrived, whether it is
// open at that moment or opens only afterwards; the user may close it earlier.
class PushWait {
public:
    // From the dialog's initialisation: keeps the window, or closes it when the result is already in.
    void opened(HWND dialog);
    // From the dialog's cancel command (close box, Escape).
    void cancelled(HWND dialog);
    // From the prompting thread, once the push session's request has ended, however it ended.
    void resultArrived();

private:
    std::mutex mutex_;
    HWND dialog_ = nullptr;
    bool resultArrived_ = false;
};

struct PromptContext {
    KeyRefWithPrompt* wrapper = nullptr;
    PushWait* pushWait = nullptr;
    WCHAR otp[kDialogFieldCapacity] = {};
    WCHAR pin[kDialogFieldCapacity] = {};

    // Overwrites both buffers.
    void wipe();
};

// This thread's context.
PromptContext& promptContext();

// Sets this thread's wrapper (and push wait) for the life of the object; the secrets are wiped at its
// end.
class PromptScope {
public:
    PromptScope(KeyRefWithPrompt* wrapper, PushWait* pushWait);
    ~PromptScope();
    PromptScope(const PromptScope&) = delete;
    PromptScope& operator=(const PromptScope&) = delete;
};

}  // namespace zentrak::provider
