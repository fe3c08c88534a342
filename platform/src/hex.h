#pragma once
// Lower-case hexadecimal text of bytes (file names of keys and store entries, SHA-1 texts).
#include <cstddef>
#include <string>

namespace platform {

inline std::string lowerHex(const unsigned char* bytes, size_t length) {
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(length * 2);
    for (size_t i = 0; i < length; ++i) {
        hex += digits[bytes[i] >> 4];
        hex += digits[bytes[i] & 0x0F];
    }
    return hex;
}

}  // namespace platform
