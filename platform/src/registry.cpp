/*
 * Implements registry calls over a hive kept by registry_store: each call reads the whole hive, or
 * changes it through modify, and finds keys by path. An open key handle is the address of an
 * OpenKey entry in a per-process table that holds the key's path and granted rights.
 * HKEY_LOCAL_MACHINE is the root, with an empty path and no entry. registry::writable decides
 * whether writes are possible, and requests for write rights are refused when it says no.
 */
#include "platform/registry.h"

#include <memory>
#include <mutex>
#include <unordered_map>

#include "platform/forksafe.h"
#include "platform/lasterror.h"
#include "platform/text.h"
#include "platform/winerror.h"
#include "registry_store.h"

namespace {

using platform::registry::Hive;
using platform::registry::Key;
using platform::registry::Path;

// Any of these bits in the computed rights makes a request a write request.
constexpr REGSAM kWriteRights = KEY_SET_VALUE | KEY_CREATE_SUB_KEY | KEY_CREATE_LINK | DELETE | WRITE_DAC |
                                WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;

struct OpenKey {
    Path path;
    REGSAM access;
};

struct HandleTable {
    std::mutex mutex;
    std::unordered_map<HKEY, std::unique_ptr<OpenKey>> keys;
};

// Handles are the process's own: a child made by fork() starts without any.
HandleTable& handles() {
    static platform::PerProcess<HandleTable> table;
    return table.get();
}

// Both overloads set the last error and return the code as LSTATUS; the LONG one takes the results
// of splitPath, read and modify directly.
LSTATUS fail(DWORD status) {
    SetLastError(status);
    return static_cast<LSTATUS>(status);
}

LSTATUS fail(LONG status) {
    return fail(static_cast<DWORD>(status));
}

// The path and rights behind a handle; false for an unknown handle.
bool resolve(HKEY key, OpenKey& result) {
    // The root is answered without the table, with MAXIMUM_ALLOWED left unmapped; RegSetValueExW
    // and RegQueryValueExW skip their access checks for it.
    if (key == HKEY_LOCAL_MACHINE) {
        result = OpenKey{{}, MAXIMUM_ALLOWED};
        return true;
    }
    auto& table = handles();
    std::lock_guard<std::mutex> lock(table.mutex);
    const auto it = table.keys.find(key);
    if (it == table.keys.end()) return false;
    // A copy is returned, so another thread may close the handle while the caller is still using
    // the result.
    result = *it->second;
    return true;
}

HKEY addHandle(Path path, REGSAM access) {
    auto open = std::make_unique<OpenKey>(OpenKey{std::move(path), access});
    // The handle is the entry's own heap address, which is unique while the entry lives and can be
    // reused only after RegCloseKey frees it.
    const HKEY handle = reinterpret_cast<HKEY>(open.get());
    auto& table = handles();
    std::lock_guard<std::mutex> lock(table.mutex);
    table.keys.emplace(handle, std::move(open));
    return handle;
}

// The rights a handle gets: generic rights mapped, MAXIMUM_ALLOWED as much as this process may have.
REGSAM effectiveAccess(REGSAM desired, bool mayWrite) {
    // Example: KEY_READ | MAXIMUM_ALLOWED | KEY_WOW64_64KEY on a registry that cannot be written
    // gives KEY_READ. GENERIC_WRITE adds KEY_WRITE, which the callers refuse in that case.
    REGSAM access = desired & ~(KEY_WOW64_32KEY | KEY_WOW64_64KEY);
    if (access & GENERIC_READ) access |= KEY_READ;
    if (access & GENERIC_WRITE) access |= KEY_WRITE;
    if (access & GENERIC_ALL) access |= KEY_ALL_ACCESS;
    if (access & MAXIMUM_ALLOWED) access |= mayWrite ? KEY_ALL_ACCESS : KEY_READ;
    return access & ~(GENERIC_READ | GENERIC_WRITE | GENERIC_ALL | MAXIMUM_ALLOWED);
}

Path joined(const Path& base, const Path& sub) {
    Path path = base;
    path.insert(path.end(), sub.begin(), sub.end());
    return path;
}

std::u16string nameOf(LPCWSTR valueName) {
    return platform::wideText(valueName);
}

}  // namespace

LSTATUS RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD, LPWSTR, DWORD options, REGSAM desired,
                        const SECURITY_ATTRIBUTES*, PHKEY result, LPDWORD disposition) {
    if (!result) return fail(ERROR_INVALID_PARAMETER);
    *result = nullptr;
    OpenKey base;
    if (!resolve(key, base)) return fail(ERROR_INVALID_HANDLE);
    // Only non-volatile keys are supported; the reserved, class and security arguments are
    // ignored.
    if (options != REG_OPTION_NON_VOLATILE) return fail(ERROR_NOT_SUPPORTED);
    Path sub;
    if (const LONG status = platform::registry::splitPath(platform::wideText(subKey), sub);
        status != ERROR_SUCCESS) {
        return fail(status);
    }
    const Path path = joined(base.path, sub);
    const bool mayWrite = platform::registry::writable();
    const REGSAM access = effectiveAccess(desired, mayWrite);
    bool created = false;
    // When the registry cannot be written, an existing key can still be opened with read rights,
    // but a missing key is ERROR_ACCESS_DENIED because it cannot be created. created stays false,
    // so the disposition says the key was opened.
    if (!mayWrite) {
        if (access & kWriteRights) return fail(ERROR_ACCESS_DENIED);
        Hive hive;
        if (const LONG status = platform::registry::read(hive); status != ERROR_SUCCESS) return fail(status);
        // The base handle's own key may have been deleted since it was opened.
        if (!hive.find(base.path)) return fail(ERROR_KEY_DELETED);
        if (!hive.find(path)) return fail(ERROR_ACCESS_DENIED);
    } else {
        const LONG status = platform::registry::modify([&](Hive& hive, bool& changed) -> LONG {
            if (!hive.find(base.path)) return ERROR_KEY_DELETED;
            hive.create(path, created);
            // changed is set only when a key was created, so opening an existing key reports the
            // hive as unaltered.
            changed = created;
            return ERROR_SUCCESS;
        });
        if (status != ERROR_SUCCESS) return fail(status);
    }
    *result = addHandle(path, access);
    if (disposition) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    return ERROR_SUCCESS;
}

LSTATUS RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD, REGSAM desired, PHKEY result) {
    if (!result) return fail(ERROR_INVALID_PARAMETER);
    *result = nullptr;
    OpenKey base;
    if (!resolve(key, base)) return fail(ERROR_INVALID_HANDLE);
    Path sub;
    if (const LONG status = platform::registry::splitPath(platform::wideText(subKey), sub);
        status != ERROR_SUCCESS) {
        // A malformed subkey path is reported as not found here, not as an invalid parameter.
        return fail(status == ERROR_INVALID_PARAMETER ? static_cast<LONG>(ERROR_FILE_NOT_FOUND) : status);
    }
    const Path path = joined(base.path, sub);
    Hive hive;
    if (const LONG status = platform::registry::read(hive); status != ERROR_SUCCESS) return fail(status);
    if (!hive.find(base.path)) return fail(ERROR_KEY_DELETED);
    if (!hive.find(path)) return fail(ERROR_FILE_NOT_FOUND);
    const bool mayWrite = platform::registry::writable();
    const REGSAM access = effectiveAccess(desired, mayWrite);
    // Rights are checked after the lookup, so a missing key is ERROR_FILE_NOT_FOUND even for a
    // write request.
    if ((access & kWriteRights) && !mayWrite) return fail(ERROR_ACCESS_DENIED);
    *result = addHandle(path, access);
    return ERROR_SUCCESS;
}

LSTATUS RegSetValueExW(HKEY key, LPCWSTR valueName, DWORD, DWORD type, const BYTE* data, DWORD size) {
    OpenKey open;
    if (!resolve(key, open)) return fail(ERROR_INVALID_HANDLE);
    if (key != HKEY_LOCAL_MACHINE && !(open.access & KEY_SET_VALUE)) return fail(ERROR_ACCESS_DENIED);
    if (!data && size != 0) return fail(ERROR_INVALID_PARAMETER);
    // A null data pointer with size 0 stores an empty value.
    const std::string bytes(reinterpret_cast<const char*>(data), data ? size : 0);
    const LONG status = platform::registry::modify([&](Hive& hive, bool& changed) -> LONG {
        Key* target = hive.find(open.path);
        if (!target) return ERROR_KEY_DELETED;
        target->setValue(nameOf(valueName), type, bytes);
        changed = true;
        return ERROR_SUCCESS;
    });
    return status == ERROR_SUCCESS ? ERROR_SUCCESS : fail(status);
}

LSTATUS RegQueryValueExW(HKEY key, LPCWSTR valueName, LPDWORD, LPDWORD type, BYTE* data, LPDWORD size) {
    OpenKey open;
    if (!resolve(key, open)) return fail(ERROR_INVALID_HANDLE);
    if (key != HKEY_LOCAL_MACHINE && !(open.access & KEY_QUERY_VALUE)) return fail(ERROR_ACCESS_DENIED);
    // A null data pointer is a size query; data without a size pointer is invalid.
    if (data && !size) return fail(ERROR_INVALID_PARAMETER);
    Hive hive;
    if (const LONG status = platform::registry::read(hive); status != ERROR_SUCCESS) return fail(status);
    const Key* target = hive.find(open.path);
    if (!target) return fail(ERROR_KEY_DELETED);
    const auto* value = target->value(nameOf(valueName));
    if (!value) return fail(ERROR_FILE_NOT_FOUND);
    if (type) *type = value->type;
    const auto needed = static_cast<DWORD>(value->data.size());
    if (data) {
        // A buffer that is too small gets the needed size and ERROR_MORE_DATA, and nothing is
        // copied.
        if (*size < needed) {
            *size = needed;
            return fail(ERROR_MORE_DATA);
        }
        std::copy(value->data.begin(), value->data.end(), data);
    }
    if (size) *size = needed;
    return ERROR_SUCCESS;
}

LSTATUS RegDeleteKeyW(HKEY key, LPCWSTR subKey) {
    OpenKey base;
    if (!resolve(key, base)) return fail(ERROR_INVALID_HANDLE);
    Path sub;
    // An empty subkey is refused, so this never deletes the key the handle itself names.
    if (!subKey || !*subKey) return fail(ERROR_INVALID_PARAMETER);
    if (const LONG status = platform::registry::splitPath(platform::wideText(subKey), sub);
        status != ERROR_SUCCESS) {
        return fail(status == ERROR_INVALID_PARAMETER ? static_cast<LONG>(ERROR_FILE_NOT_FOUND) : status);
    }
    const Path path = joined(base.path, sub);
    if (!platform::registry::writable()) {
        Hive hive;
        if (const LONG status = platform::registry::read(hive); status != ERROR_SUCCESS) return fail(status);
        // When the registry cannot be written, an existing key gets ERROR_ACCESS_DENIED and a
        // missing one gets ERROR_FILE_NOT_FOUND, and nothing is changed.
        return fail(hive.find(path) ? ERROR_ACCESS_DENIED : ERROR_FILE_NOT_FOUND);
    }
    const LONG status = platform::registry::modify([&](Hive& hive, bool& changed) -> LONG {
        const Key* target = hive.find(path);
        if (!target) return ERROR_FILE_NOT_FOUND;
        // Only keys without subkeys can be deleted. Handles still open on a removed key later get
        // ERROR_KEY_DELETED from the value calls.
        if (!target->subkeys.empty()) return ERROR_ACCESS_DENIED;
        changed = hive.remove(path);
        return ERROR_SUCCESS;
    });
    return status == ERROR_SUCCESS ? ERROR_SUCCESS : fail(status);
}

LSTATUS RegCloseKey(HKEY key) {
    if (key == HKEY_LOCAL_MACHINE) return ERROR_SUCCESS;
    auto& table = handles();
    std::unique_ptr<OpenKey> closing;
    {
        std::lock_guard<std::mutex> lock(table.mutex);
        const auto it = table.keys.find(key);
        if (it == table.keys.end()) return fail(ERROR_INVALID_HANDLE);
        // The entry is moved out so that it is destroyed only after the table mutex is released,
        // when the function returns.
        closing = std::move(it->second);
        table.keys.erase(it);
    }
    return ERROR_SUCCESS;
}
