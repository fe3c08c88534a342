#include "platform/dialogresources.h"
#include "platform/lasterror.h"
#include "platform/winerror.h"
#include "platform/winuser.h"

namespace platform {

void registerModuleResources(HMODULE, ModuleResources) {}

}  // namespace platform

INT_PTR DialogBoxParamW(HINSTANCE, LPCWSTR, HWND, DLGPROC, LPARAM) {
    SetLastError(ERROR_DIALOG_HOST_NOT_FOUND);
    return -1;
}

BOOL EndDialog(HWND, INT_PTR) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
}

HWND GetDlgItem(HWND, int) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
}

LRESULT SendMessageW(HWND, UINT, WPARAM, LPARAM) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
}

LRESULT SendDlgItemMessageW(HWND, int, UINT, WPARAM, LPARAM) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
}

BOOL SetDlgItemTextW(HWND, int, LPCWSTR) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
}

int MessageBoxW(HWND, LPCWSTR, LPCWSTR, UINT) {
    SetLastError(ERROR_DIALOG_HOST_NOT_FOUND);
    return 0;
}
