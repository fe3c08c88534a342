#pragma once
// What the dialog manager shares with the layer's own dialogs (the credential prompt).
#include <optional>
#include <vector>

#include "platform/dialogresources.h"

namespace platform {

// A registered template with the bitmaps its items show.
struct DialogResource {
    DialogTemplate dialog;
    std::vector<BitmapResource> bitmaps;
};

// The module's dialog template id; nothing when the module registered no such dialog.
std::optional<DialogResource> findDialogResource(HMODULE module, WORD id);

// Runs a dialog from a template in memory, as DialogBoxParamW does with a registered one; module decides
// where the host program is looked for.
INT_PTR runDialog(HMODULE module, const DialogResource& resource, HWND owner, DLGPROC dialogProc,
                  LPARAM initParam);

}  // namespace platform
