#pragma once
// The registry: HKEY_LOCAL_MACHINE as a file-backed tree below locationPath(Location::MachineRegistry)
// (on-disk form in platform/README.md). Keys and value names compare without regard to ASCII case.
// Opening or creating a key with write access needs write access to that folder, else
// ERROR_ACCESS_DENIED, as on Windows without administrator rights. Each change is written at once,
// atomically and under a file lock, so several processes can share the tree. The functions return a
// Win32 status and also leave it as the thread's last error when they fail.
#include "platform/wintypes.h"

struct HKEY__;
using HKEY = HKEY__*;
using PHKEY = HKEY*;
using REGSAM = DWORD;
using LSTATUS = LONG;
struct SECURITY_ATTRIBUTES;

inline HKEY const HKEY_LOCAL_MACHINE =
    reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(static_cast<LONG>(0x80000002)));

// Access rights.
constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
constexpr REGSAM KEY_SET_VALUE = 0x0002;
constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
constexpr REGSAM KEY_NOTIFY = 0x0010;
constexpr REGSAM KEY_CREATE_LINK = 0x0020;
constexpr REGSAM KEY_WOW64_64KEY = 0x0100;
constexpr REGSAM KEY_WOW64_32KEY = 0x0200;
constexpr REGSAM DELETE = 0x00010000;
constexpr REGSAM READ_CONTROL = 0x00020000;
constexpr REGSAM WRITE_DAC = 0x00040000;
constexpr REGSAM WRITE_OWNER = 0x00080000;
constexpr REGSAM SYNCHRONIZE = 0x00100000;
constexpr REGSAM MAXIMUM_ALLOWED = 0x02000000;
constexpr REGSAM GENERIC_ALL = 0x10000000;
constexpr REGSAM GENERIC_WRITE = 0x40000000;
constexpr REGSAM GENERIC_READ = 0x80000000;
constexpr REGSAM KEY_READ = 0x00020019;
constexpr REGSAM KEY_WRITE = 0x00020006;
constexpr REGSAM KEY_ALL_ACCESS = 0x000F003F;

// Options and dispositions. Only non-volatile keys exist here: other options give ERROR_NOT_SUPPORTED.
constexpr DWORD REG_OPTION_NON_VOLATILE = 0;
constexpr DWORD REG_OPTION_VOLATILE = 1;
constexpr DWORD REG_CREATED_NEW_KEY = 1;
constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

// Value types.
constexpr DWORD REG_NONE = 0;
constexpr DWORD REG_SZ = 1;
constexpr DWORD REG_EXPAND_SZ = 2;
constexpr DWORD REG_BINARY = 3;
constexpr DWORD REG_DWORD = 4;
constexpr DWORD REG_MULTI_SZ = 7;
constexpr DWORD REG_QWORD = 11;

// Creates the key and its missing parents, or opens it. ERROR_ACCESS_DENIED without write access to the
// tree when the key is missing or write access is asked for; ERROR_BAD_PATHNAME for a path that starts
// with or holds an empty name; ERROR_INVALID_PARAMETER for a name with a control character.
LSTATUS RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD reserved, LPWSTR keyClass, DWORD options,
                        REGSAM desired, const SECURITY_ATTRIBUTES* security, PHKEY result,
                        LPDWORD disposition);

// Opens an existing key: ERROR_FILE_NOT_FOUND when it is missing. A null or empty subKey opens key again.
LSTATUS RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD options, REGSAM desired, PHKEY result);

// Stores size bytes of data as they are (a REG_SZ counts its terminating null only when the caller
// does). Needs KEY_SET_VALUE. A null or empty name is the key's default value.
LSTATUS RegSetValueExW(HKEY key, LPCWSTR valueName, DWORD reserved, DWORD type, const BYTE* data, DWORD size);

// Reads a value: with data null, *size receives the byte size; a smaller *size gives ERROR_MORE_DATA with
// the size needed. ERROR_FILE_NOT_FOUND for a missing value. Needs KEY_QUERY_VALUE.
LSTATUS RegQueryValueExW(HKEY key, LPCWSTR valueName, LPDWORD reserved, LPDWORD type, BYTE* data,
                         LPDWORD size);

// Deletes a key without subkeys (ERROR_ACCESS_DENIED when it has some); ERROR_FILE_NOT_FOUND when missing.
LSTATUS RegDeleteKeyW(HKEY key, LPCWSTR subKey);

// Closes a handle; the predefined keys need no closing. ERROR_INVALID_HANDLE for an unknown handle.
LSTATUS RegCloseKey(HKEY key);
