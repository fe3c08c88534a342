#pragma once
// Modal dialog boxes, their controls and message boxes, with the Windows names and semantics.
// A dialog runs its dialog procedure on the thread that called DialogBoxParamW; what the user sees is
// drawn by a separate dialog host program (see platform/README.md). Templates come from the resources a
// module registered (dialogresources.h).
#include <cstdint>
#include <vector>

#include "platform/wintypes.h"

using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using LRESULT = intptr_t;
using INT_PTR = intptr_t;
using UINT_PTR = uintptr_t;
using DLGPROC = INT_PTR (*)(HWND, UINT, WPARAM, LPARAM);

// A numeric resource name.
inline LPWSTR MAKEINTRESOURCEW(WORD id) {
    return reinterpret_cast<LPWSTR>(static_cast<uintptr_t>(id));
}
inline bool IS_INTRESOURCE(LPCWSTR name) {
    return (reinterpret_cast<uintptr_t>(name) >> 16) == 0;
}

inline constexpr WORD LOWORD(uintptr_t value) {
    return static_cast<WORD>(value & 0xFFFF);
}
inline constexpr WORD HIWORD(uintptr_t value) {
    return static_cast<WORD>((value >> 16) & 0xFFFF);
}
inline constexpr WPARAM MAKEWPARAM(WORD low, WORD high) {
    return static_cast<WPARAM>(low) | (static_cast<WPARAM>(high) << 16);
}

// Messages.
constexpr UINT WM_SETTEXT = 0x000C;
constexpr UINT WM_GETTEXT = 0x000D;
constexpr UINT WM_GETTEXTLENGTH = 0x000E;
constexpr UINT WM_CLOSE = 0x0010;
constexpr UINT WM_INITDIALOG = 0x0110;
constexpr UINT WM_COMMAND = 0x0111;
constexpr UINT EM_LINELENGTH = 0x00C1;
constexpr UINT EM_GETLINE = 0x00C4;

// Notification code of a button press (high word of WM_COMMAND's wParam).
constexpr WORD BN_CLICKED = 0;

// Dialog and message box results.
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;

// Message box types and icons.
constexpr UINT MB_OK = 0x00000000;
constexpr UINT MB_OKCANCEL = 0x00000001;
constexpr UINT MB_ICONERROR = 0x00000010;
constexpr UINT MB_ICONQUESTION = 0x00000020;
constexpr UINT MB_ICONWARNING = 0x00000030;
constexpr UINT MB_ICONINFORMATION = 0x00000040;
constexpr UINT MB_TYPEMASK = 0x0000000F;
constexpr UINT MB_ICONMASK = 0x000000F0;

// Window, dialog and control styles, as dialog templates use them.
constexpr DWORD WS_POPUP = 0x80000000;
constexpr DWORD WS_CHILD = 0x40000000;
constexpr DWORD WS_VISIBLE = 0x10000000;
constexpr DWORD WS_CAPTION = 0x00C00000;
constexpr DWORD WS_BORDER = 0x00800000;
constexpr DWORD WS_SYSMENU = 0x00080000;
constexpr DWORD WS_GROUP = 0x00020000;
constexpr DWORD WS_TABSTOP = 0x00010000;
constexpr DWORD WS_EX_TRANSPARENT = 0x00000020;
constexpr DWORD DS_FIXEDSYS = 0x0008;
constexpr DWORD DS_SETFONT = 0x0040;
constexpr DWORD DS_MODALFRAME = 0x0080;
constexpr DWORD DS_CENTER = 0x0800;
constexpr DWORD DS_SHELLFONT = DS_SETFONT | DS_FIXEDSYS;
constexpr DWORD ES_LEFT = 0x0000;
constexpr DWORD ES_PASSWORD = 0x0020;
constexpr DWORD ES_AUTOHSCROLL = 0x0080;
constexpr DWORD BS_PUSHBUTTON = 0x0000;
constexpr DWORD BS_DEFPUSHBUTTON = 0x0001;
constexpr DWORD SS_LEFT = 0x0000;
constexpr DWORD SS_CENTER = 0x0001;
constexpr DWORD SS_BITMAP = 0x000E;
constexpr DWORD SS_TYPEMASK = 0x001F;

// Shows the template's dialog modally and runs its messages through dialogProc on the calling thread
// until EndDialog; returns the value given to EndDialog. -1 when the dialog could not be shown (the last
// error says why: no template, no display, no dialog host), 0 with ERROR_INVALID_WINDOW_HANDLE for an
// owner that is not a window.
INT_PTR DialogBoxParamW(HINSTANCE instance, LPCWSTR templateName, HWND owner, DLGPROC dialogProc,
                        LPARAM initParam);

// Marks the dialog to end with the result once its procedure returns; callable from any thread. FALSE
// with ERROR_INVALID_WINDOW_HANDLE when the dialog is not open.
BOOL EndDialog(HWND dialog, INT_PTR result);

// The control's handle; null with ERROR_CONTROL_ID_NOT_FOUND when the dialog has no such control.
HWND GetDlgItem(HWND dialog, int controlId);

// Sends a message to a control: WM_SETTEXT, WM_GETTEXT, WM_GETTEXTLENGTH, and for edit controls
// EM_LINELENGTH and EM_GETLINE (the first character of the buffer holds its capacity in characters; the
// line is copied without a terminating zero and the number of characters copied is returned).
LRESULT SendMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT SendDlgItemMessageW(HWND dialog, int controlId, UINT message, WPARAM wParam, LPARAM lParam);
BOOL SetDlgItemTextW(HWND dialog, int controlId, LPCWSTR text);

// Shows a message box, modal over the owner dialog when one is given; returns IDOK or IDCANCEL, 0 when
// it could not be shown (last error as for DialogBoxParamW).
int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type);

namespace platform {

// The open dialog as the user sees it, as PNG bytes drawn by its host; empty when it cannot be had.
std::vector<BYTE> captureDialogImage(HWND dialog);

}  // namespace platform
