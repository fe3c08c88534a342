#pragma once
// The dialog templates and bitmaps of a module. Windows reads them from the module's image; here a
// module hands the layer a function that makes them (typically when it is loaded), and
// DialogBoxParamW(module, MAKEINTRESOURCEW(id), ...) finds them by module handle and id.
#include <functional>
#include <string>
#include <vector>

#include "platform/winuser.h"

namespace platform {

// Control classes of a template.
constexpr char16_t kStaticClass[] = u"STATIC";
constexpr char16_t kEditClass[] = u"EDIT";
constexpr char16_t kButtonClass[] = u"BUTTON";

// Control id of a control that has none.
constexpr int kNoControlId = -1;

struct DialogItemTemplate {
    std::u16string className;  // kStaticClass, kEditClass or kButtonClass
    int id = kNoControlId;
    std::u16string text;
    WORD bitmapId = 0;                   // for a static with SS_BITMAP: the bitmap's resource id
    short x = 0, y = 0, cx = 0, cy = 0;  // dialog units
    DWORD style = 0;
    DWORD exStyle = 0;
};

// A visible child control of a template.
inline DialogItemTemplate dialogItem(const char16_t* className, int id, std::u16string text, short x, short y,
                                     short cx, short cy, DWORD style, DWORD exStyle = 0) {
    DialogItemTemplate item;
    item.className = className;
    item.id = id;
    item.text = std::move(text);
    item.x = x;
    item.y = y;
    item.cx = cx;
    item.cy = cy;
    item.style = WS_CHILD | WS_VISIBLE | style;
    item.exStyle = exStyle;
    return item;
}

struct DialogTemplate {
    WORD id = 0;
    WORD language = 0;  // LANGID
    DWORD style = 0;
    DWORD exStyle = 0;
    short cx = 0, cy = 0;  // dialog units
    std::u16string caption;
    std::u16string fontName;
    WORD pointSize = 0;
    WORD weight = 400;  // 400 normal, 700 bold
    bool italic = false;
    std::vector<DialogItemTemplate> items;  // in template order
};

struct BitmapResource {
    WORD id = 0;
    WORD language = 0;
    std::vector<BYTE> dib;  // a bitmap resource: the info header (any version) and the pixels, no file header
};

struct ModuleResources {
    std::vector<DialogTemplate> dialogs;
    std::vector<BitmapResource> bitmaps;
};

// Makes the module's resources known, replacing what it registered before. A null module stands for the
// executable. `make` runs once, when a dialog of the module is first looked up, so a library that is
// loaded and never shows a dialog never pays for its bitmaps.
void registerModuleResources(HMODULE module, std::function<ModuleResources()> make);

}  // namespace platform
