#pragma once
// The credential prompt drawn by the dialog host: caption, message, user name, masked password, OK and
// Cancel.
#include "platform/credui.h"

namespace platform {

CredentialPromptAnswer showCredentialDialog(const CredentialPromptRequest& request);

}  // namespace platform
