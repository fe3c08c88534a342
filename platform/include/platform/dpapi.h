#pragma once
// CryptProtectData / CryptUnprotectData for the current user: AES-256-GCM under a random key of the
// user kept in the file keys/dpapi/user.key (0600, folder 0700; made on first use). The optional
// entropy and the description are bound to the data. No prompt is ever shown; machine scope is not
// offered. The output's pbData (and *description) are freed with LocalFree.
#include "platform/cryptblob.h"
#include "platform/wintypes.h"

constexpr DWORD CRYPTPROTECT_UI_FORBIDDEN = 0x1;
constexpr DWORD CRYPTPROTECT_LOCAL_MACHINE = 0x4;
constexpr DWORD CRYPTPROTECT_AUDIT = 0x10;

struct CRYPTPROTECT_PROMPTSTRUCT {
    DWORD cbSize;
    DWORD dwPromptFlags;
    HWND hwndApp;
    LPCWSTR szPrompt;
};

// FALSE with ERROR_INVALID_PARAMETER for missing arguments, ERROR_NOT_SUPPORTED for machine scope,
// or the error of making or reading the user's key.
BOOL CryptProtectData(DATA_BLOB* dataIn, LPCWSTR description, DATA_BLOB* entropy, LPVOID reserved,
                      CRYPTPROTECT_PROMPTSTRUCT* prompt, DWORD flags, DATA_BLOB* dataOut);

// FALSE with ERROR_INVALID_DATA for data that was not protected by this user with this entropy, or
// was changed; NTE_BAD_KEY_STATE when the user has no key.
BOOL CryptUnprotectData(DATA_BLOB* dataIn, LPWSTR* description, DATA_BLOB* entropy, LPVOID reserved,
                        CRYPTPROTECT_PROMPTSTRUCT* prompt, DWORD flags, DATA_BLOB* dataOut);
