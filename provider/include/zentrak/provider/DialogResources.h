#pragma once
// The provider library's resources: the PIN and one-time-password dialog, the push waiting dialog and
// their background bitmap, handed to the platform layer under the library's module handle.
#include "platform/dialogresources.h"

namespace zentrak::provider {

// Resource ids.
constexpr WORD kPinAndOtpDialogId = 9;
constexpr WORD kPushWaitDialogId = 10;
constexpr WORD kBackgroundBitmapId = 105;

// Control ids of the two dialogs.
constexpr int kPinLabelId = 1001;
constexpr int kPinEditId = 1002;
constexpr int kOtpEditId = 1003;
constexpr int kStatusLineId = 1004;
constexpr int kPushMessageId = 1006;

// The library's resources as templates and bitmaps.
platform::ModuleResources dialogResources();

// Registers dialogResources() for the module, to be made when a dialog is first shown; never throwing
// (the library's handle; null in programs that link the provider's code statically, such as its tests).
void registerDialogResources(HMODULE module);

}  // namespace zentrak::provider
