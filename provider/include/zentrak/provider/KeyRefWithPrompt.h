#pragma once
// A key reference of the loaded identity together with the user's approval for it: decides whether
// signing needs a prompt, shows the PIN and one-time-password dialog or asks for a push approval while
// a waiting dialog is shown, keeps the session token so obtained, and signs with it. Every signing
// face of the provider signs through this class:
//
//   KeyRefWithPrompt key(&keyReference);
//   if (key.needsPrompt()) {
//       if (interactionState(keyReference) == InteractionState::PROMPT_FOR_PUSH) {
//           auto [condition, message] = key.promptForPush();   // OFFLINE or a message: not approved
//       } else {
//           key.promptForPinAndOtp();                          // raises when cancelled
//       }
//   }
//   key.sign(u"SHA256", hash, hashLength, output, capacity);
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "platform/winuser.h"
#include "zentrak/model/NetworkCondition.h"
#include "zentrak/provider/SigningSession.h"

namespace zentrak::model {
class KeyReference;
}

namespace zentrak::provider {

// A session's outcome: ONLINE with an empty message when it was opened.
using AuthenticationResult = std::pair<model::NetworkCondition, std::string>;

class KeyRefWithPrompt {
public:
    // The key reference belongs to an identity held elsewhere and must outlive the wrapper. Copies share
    // the parameters (and so the session token).
    explicit KeyRefWithPrompt(model::KeyReference* keyReference);

    model::KeyReference* keyReference() const { return keyReference_; }

    // Takes a valid cached token of the key first. A phone key never needs a prompt; a Lumora key needs
    // one when it has no session token.
    bool needsPrompt();

    // Shows the PIN and one-time-password dialog on this thread until a session is opened (1) or the
    // user cancels (model::BaseException "Usuário cancelou entrada de PIN e OTP"). A dialog that cannot
    // be shown raises with the system's text for the reason, or returns 0 when there is none.
    int32_t promptForPinAndOtp();

    // Asks for a push approval while the waiting dialog is shown, and returns once the service has
    // answered and the dialog is closed. A failure of the request raises here.
    AuthenticationResult promptForPush();

    // Open the session; an opened one's token is kept as "sessionToken".
    AuthenticationResult authenticateByPush();
    AuthenticationResult authenticateWithPinAndOtp(const AuthenticationParameters& parameters);

    // Signs with this wrapper's parameters (see provider::sign).
    void sign(const std::u16string& hashAlgorithm, const uint8_t* hash, size_t hashLength, uint8_t* output,
              size_t capacity);

    class KeyRefWithPromptImpl;

private:
    std::shared_ptr<KeyRefWithPromptImpl> impl_;
    model::KeyReference* keyReference_;
};

// What the phone shows as the program asking to sign: the file name of the host process's executable.
// Raises std::system_error when the executable cannot be read.
std::u16string hostApplicationFileVersion();

// The dialog procedures of the PIN and one-time-password dialog and of the push waiting dialog.
INT_PTR pinAndOtpDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR pushWaitDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

// Characters a field may hold, its terminating zero included.
constexpr size_t kDialogFieldCapacity = 1024;

// Copies the edit control's text, zero-terminated, into buffer (kDialogFieldCapacity characters). A text
// of 1024 characters or more shows "Valor deveria ser menor." and gives false.
bool readDialogItemText(HWND dialog, int controlId, WCHAR* buffer);

}  // namespace zentrak::provider
