/*
 * Converts bytes to lowercase hex, two digits per byte, and parses hex text back into bytes.
 */
#include "zentrak/testing/HexText.h"

namespace zentrak::testing {

std::string hexOf(std::string_view bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const unsigned char byte : bytes) {
        // The high nibble comes first, so byte 0xA7 gives "a7".
        text += digits[byte >> 4];
        text += digits[byte & 0x0F];
    }
    return text;
}

std::string hexOf(const std::vector<unsigned char>& bytes) {
    return hexOf(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::vector<unsigned char> bytesOfHex(std::string_view text) {
    std::vector<unsigned char> bytes;
    bytes.reserve(text.size() / 2);
    // Reads two characters per step, so an odd trailing character is ignored; "abc" yields the
    // single byte 0xab.
    for (size_t i = 0; i + 1 < text.size(); i += 2)
        bytes.push_back(static_cast<unsigned char>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16)));
    return bytes;
}

}  // namespace zentrak::testing
