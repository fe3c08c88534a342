/*
 * Defines the NTSTATUS failure codes as signed 32-bit values, along with the success test that
 * callers of the BCrypt functions apply.
 */
#pragma once
// NTSTATUS codes returned by the CNG (BCrypt) stand-ins.
#include "platform/wintypes.h"

constexpr NTSTATUS STATUS_SUCCESS = 0;
constexpr NTSTATUS STATUS_UNSUCCESSFUL = static_cast<NTSTATUS>(0xC0000001u);
constexpr NTSTATUS STATUS_INVALID_HANDLE = static_cast<NTSTATUS>(0xC0000008u);
constexpr NTSTATUS STATUS_INVALID_PARAMETER = static_cast<NTSTATUS>(0xC000000Du);
constexpr NTSTATUS STATUS_NO_MEMORY = static_cast<NTSTATUS>(0xC0000017u);
constexpr NTSTATUS STATUS_ACCESS_DENIED = static_cast<NTSTATUS>(0xC0000022u);
constexpr NTSTATUS STATUS_BUFFER_TOO_SMALL = static_cast<NTSTATUS>(0xC0000023u);
constexpr NTSTATUS STATUS_OBJECT_NAME_COLLISION = static_cast<NTSTATUS>(0xC0000035u);
constexpr NTSTATUS STATUS_NOT_SUPPORTED = static_cast<NTSTATUS>(0xC00000BBu);
constexpr NTSTATUS STATUS_NOT_FOUND = static_cast<NTSTATUS>(0xC0000225u);

// Failure codes have the top bit set, so as int32 they are negative. For example, 0xC0000023 gives
// false, while STATUS_SUCCESS and any code below 0x80000000 count as success.
inline constexpr bool BCRYPT_SUCCESS(NTSTATUS status) {
    return status >= 0;
}
