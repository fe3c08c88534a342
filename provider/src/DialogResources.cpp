/*
 * Builds the module's dialog resources in memory: a PIN and one-time-password dialog and a
 * push-wait dialog, both Portuguese (Brazil), plus the generated background bitmap that each
 * dialog shows through one static item. registerDialogResources passes dialogResources to
 * platform::registerModuleResources for the module and swallows anything that call raises.
 */
#include "zentrak/provider/DialogResources.h"

#include "zentrak/provider/BackgroundBitmap.h"

namespace zentrak::provider {

namespace {

constexpr WORD kPortugueseBrazil = 0x0416;
constexpr DWORD kDialogStyle = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_CENTER | DS_SETFONT;
// Both edits show masking characters instead of what is typed and scroll horizontally when the
// text is longer than the field.
constexpr DWORD kMaskedEdit = WS_BORDER | WS_TABSTOP | ES_PASSWORD | ES_AUTOHSCROLL;

// A bitmap static with no control id, cx by cy dialog units at the origin, showing the resource
// kBackgroundBitmapId.
platform::DialogItemTemplate background(short cx, short cy) {
    auto image =
        platform::dialogItem(platform::kStaticClass, platform::kNoControlId, u"", 0, 0, cx, cy, SS_BITMAP);
    image.bitmapId = kBackgroundBitmapId;
    return image;
}

// Every dialog gets the same language, style, caption and font face. Only pointSize and weight
// differ: 8-point at weight 400 for the PIN dialog, 12-point at weight 700 for the push dialog.
platform::DialogTemplate dialog(WORD id, short cx, short cy, WORD pointSize, WORD weight,
                                std::vector<platform::DialogItemTemplate> items) {
    platform::DialogTemplate d;
    d.id = id;
    d.language = kPortugueseBrazil;
    d.style = kDialogStyle;
    d.cx = cx;
    d.cy = cy;
    d.caption = u"Solicitação de PIN";
    d.fontName = u"MS Shell Dlg";
    d.pointSize = pointSize;
    d.weight = weight;
    d.items = std::move(items);
    return d;
}

}  // namespace

platform::ModuleResources dialogResources() {
    using platform::kButtonClass;
    using platform::kEditClass;
    using platform::kNoControlId;
    using platform::kStaticClass;
    platform::ModuleResources resources;
    // PIN dialog, 343 by 158 units: PIN and e-Token edits with their labels, OK as the default
    // button, Cancelar, and a status line in the bottom 8 units (y 150). The background is listed
    // last and covers the 150 units above the status line.
    resources.dialogs.push_back(dialog(
        kPinAndOtpDialogId, 343, 158, 8, 400,
        {platform::dialogItem(kStaticClass, kPinLabelId, u"PIN:", 127, 65, 15, 8, SS_LEFT, WS_EX_TRANSPARENT),
         platform::dialogItem(kEditClass, kPinEditId, u"", 148, 63, 124, 14, kMaskedEdit),
         platform::dialogItem(kStaticClass, kNoControlId, u"e-Token:", 110, 92, 32, 8, SS_LEFT,
                              WS_EX_TRANSPARENT),
         platform::dialogItem(kEditClass, kOtpEditId, u"", 148, 90, 124, 14, kMaskedEdit),
         platform::dialogItem(kButtonClass, IDOK, u"OK", 222, 130, 50, 14, WS_TABSTOP | BS_DEFPUSHBUTTON),
         platform::dialogItem(kButtonClass, IDCANCEL, u"Cancelar", 285, 130, 50, 14,
                              WS_TABSTOP | BS_PUSHBUTTON),
         platform::dialogItem(kStaticClass, kStatusLineId, u"", 0, 150, 343, 8, SS_LEFT),
         background(343, 150)}));
    // Push dialog, 206 by 108 units: a status line in the last 5 units (y 103). The background
    // item is 240 by 127, larger than the dialog itself, and is listed between the status line and
    // the centred message.
    resources.dialogs.push_back(dialog(
        kPushWaitDialogId, 206, 108, 12, 700,
        {platform::dialogItem(kStaticClass, kStatusLineId, u"", 0, 103, 206, 5, SS_LEFT),
         background(240, 127),
         platform::dialogItem(kStaticClass, kPushMessageId, u"Uma notificação foi enviada para o seu celular",
                              16, 61, 180, 9, SS_CENTER)}));
    // The bitmap carries the same id and language that the background items and the dialogs use.
    resources.bitmaps.push_back({kBackgroundBitmapId, kPortugueseBrazil, backgroundBitmap()});
    return resources;
}

void registerDialogResources(HMODULE module) {
    try {
        platform::registerModuleResources(module, &dialogResources);
    } catch (...) {
        // Out of memory while loading: the dialogs then fail to show, with their own error.
    }
}

}  // namespace zentrak::provider
