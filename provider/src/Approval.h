#pragma once
// The approval a key needs before it signs, as every signing face asks for it.
#include "zentrak/provider/KeyRefWithPrompt.h"

namespace zentrak::provider {

// Nothing for a key that needs no prompt; a push approval for a key of mode "push"; else the PIN and
// one-time-password dialog. False when the push was not approved (offline, or a message); raises what
// the dialogs raise (a cancelled PIN dialog among them).
bool approve(KeyRefWithPrompt& key);

}  // namespace zentrak::provider
