/*
 * Maps the two supported known folders onto this platform's location paths and gives them back in
 * malloc'd UTF-16 that CoTaskMemFree releases. It also creates directories from UTF-16 paths.
 */
#include "platform/knownfolders.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/files.h"
#include "platform/lasterror.h"
#include "platform/locations.h"
#include "platform/text.h"
#include "platform/winerror.h"

const KNOWNFOLDERID FOLDERID_ProgramData{1};
const KNOWNFOLDERID FOLDERID_LocalAppData{2};

HRESULT SHGetKnownFolderPath(REFKNOWNFOLDERID folder, DWORD /*flags*/, HANDLE /*token*/, PWSTR* path) {
    if (!path) return E_INVALIDARG;
    *path = nullptr;
    platform::Location location;
    // A folder id is matched either by address or by its id value, so a copy of the constant also
    // works. Flags and token are ignored.
    if (&folder == &FOLDERID_ProgramData || folder.id == FOLDERID_ProgramData.id) {
        location = platform::Location::ProgramData;
    } else if (&folder == &FOLDERID_LocalAppData || folder.id == FOLDERID_LocalAppData.id) {
        location = platform::Location::LocalAppData;
    } else {
        return E_INVALIDARG;
    }
    try {
        // locationPath may throw, for example when no home folder can be found, and the catch
        // below turns that into E_FAIL.
        const std::u16string wide = platform::utf8ToUtf16(platform::locationPath(location));
        auto* out = static_cast<WCHAR*>(std::malloc((wide.size() + 1) * sizeof(WCHAR)));
        if (!out) return E_OUTOFMEMORY;
        std::memcpy(out, wide.c_str(), (wide.size() + 1) * sizeof(WCHAR));
        *path = out;
        return S_OK;
    } catch (...) {
        return E_FAIL;
    }
}

void CoTaskMemFree(LPVOID memory) { std::free(memory); }

BOOL CreateDirectoryW(LPCWSTR path, SECURITY_ATTRIBUTES* /*attributes*/) {
    if (!path) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::string narrow;
    try {
        narrow = platform::utf16ToUtf8(platform::wideText(path));
    } catch (...) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Directories are made private to the owner, whatever security attributes are passed. An
    // existing directory fails with errno mapped to a Win32 code.
    if (::mkdir(narrow.c_str(), 0700) == 0) return TRUE;
    SetLastError(platform::errnoToWin32(errno));
    return FALSE;
}
