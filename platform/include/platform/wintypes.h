/*
 * Maps the Windows base type names onto fixed-width standard integers so that structures and codes
 * keep their Windows sizes, and supplies the HRESULT constants and tests built on them.
 */
#pragma once
// Exact-width stand-ins for the Windows base types, with the constants the system relies on.
#include <cstddef>
#include <cstdint>

using BYTE = uint8_t;
using WORD = uint16_t;
using USHORT = uint16_t;
using DWORD = uint32_t;
using ULONG = uint32_t;
using LONG = int32_t;
using BOOL = int32_t;
using UINT = uint32_t;
using ULONGLONG = uint64_t;
using HRESULT = int32_t;
using NTSTATUS = int32_t;
using SECURITY_STATUS = int32_t;
using WCHAR = char16_t;
using LPWSTR = WCHAR*;
using PWSTR = WCHAR*;
using LPCWSTR = const WCHAR*;
using PCWSTR = const WCHAR*;
using LPSTR = char*;
using LPCSTR = const char*;
using LPVOID = void*;
using LPCVOID = const void*;
using PBYTE = BYTE*;
using LPDWORD = DWORD*;
using HANDLE = void*;
using HMODULE = void*;
using HINSTANCE = void*;
using HWND = void*;
using ULONG_PTR = uintptr_t;

// 100-nanosecond intervals since 1 January 1601 (UTC).
struct FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
};
using LPFILETIME = FILETIME*;
using PFILETIME = FILETIME*;

#ifndef TRUE
// Guarded so that a definition made elsewhere is kept instead of redefined.
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
constexpr HRESULT E_ACCESSDENIED = static_cast<HRESULT>(0x80070005u);

// Only the sign decides: S_FALSE is 1 and counts as success, while E_FAIL is negative.
inline constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
inline constexpr bool FAILED(HRESULT hr) { return hr < 0; }
inline constexpr HRESULT HRESULT_FROM_WIN32(DWORD code) {
    // Keeps the low 16 bits of the Win32 code under the 0x8007 prefix. For example, 5 becomes
    // 0x80070005, which equals E_ACCESSDENIED, and 87 becomes E_INVALIDARG. 0 stays 0, so success
    // maps to S_OK.
    return code == 0 ? 0 : static_cast<HRESULT>((code & 0x0000FFFFu) | 0x80070000u);
}
