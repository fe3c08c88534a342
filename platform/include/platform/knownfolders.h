#pragma once
// SHGetKnownFolderPath for the two known folders the system asks for, and CreateDirectoryW.
#include "platform/wintypes.h"

struct KNOWNFOLDERID {
    int id;
};
using REFKNOWNFOLDERID = const KNOWNFOLDERID&;

extern const KNOWNFOLDERID FOLDERID_ProgramData;
extern const KNOWNFOLDERID FOLDERID_LocalAppData;

// *path receives a CoTaskMemAlloc'ed UTF-16 path (free it with CoTaskMemFree), also on failure
// (then null). Returns S_OK or E_INVALIDARG / E_FAIL.
HRESULT SHGetKnownFolderPath(REFKNOWNFOLDERID folder, DWORD flags, HANDLE token, PWSTR* path);
void CoTaskMemFree(LPVOID memory);

struct SECURITY_ATTRIBUTES;

// Creates one folder level. FALSE with ERROR_ALREADY_EXISTS when it exists, ERROR_PATH_NOT_FOUND
// when its parent does not, ERROR_ACCESS_DENIED without rights.
BOOL CreateDirectoryW(LPCWSTR path, SECURITY_ATTRIBUTES* attributes);
