/*
 * Decodes the base64 body of a PEM-style block into bytes for CryptStringToBinaryA, accepting only
 * the CRYPT_STRING_BASE64HEADER format. The entry point finds the "-----BEGIN " marker, the dashes
 * that close that header, and the following "-----END", then hands the text in between to
 * decodeBase64. The results follow the two-call pattern: the decoded size is reported even when no
 * buffer is given or it is too small, and bytes are copied only into a large enough buffer.
 */
#include "platform/cryptstring.h"

#include <cstring>
#include <string_view>
#include <vector>

#include "apiguard.h"

namespace {

int base64Value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// Standard base64 with white space anywhere and "=" padding only at the end.
bool decodeBase64(std::string_view text, std::vector<BYTE>& out) {
    // bits accumulates six bits per character, and count is how many of its low bits have not yet
    // been emitted.
    unsigned int bits = 0;
    int count = 0;
    int padding = 0;
    for (const char c : text) {
        if (isSpace(c)) continue;
        if (c == '=') {
            ++padding;
            continue;
        }
        const int value = base64Value(c);
        // A data character after any "=" makes the input invalid, which keeps the padding at the
        // end.
        if (value < 0 || padding > 0) return false;
        bits = (bits << 6) | static_cast<unsigned int>(value);
        count += 6;
        // For "TW", count reaches 12, so one byte, (1238 >> 4) & 0xFF = 77, is emitted and 4 bits
        // stay pending.
        if (count >= 8) {
            count -= 8;
            out.push_back(static_cast<BYTE>((bits >> count) & 0xFF));
        }
    }
    // Leftover counts of 0, 2 or 4 are the filler bits of the last group. A count of 6 means a
    // lone trailing character that cannot form a byte.
    return padding <= 2 && count < 6;
}

}  // namespace

BOOL CryptStringToBinaryA(LPCSTR pszString, DWORD cchString, DWORD dwFlags, BYTE* pbBinary, DWORD* pcbBinary,
                          DWORD* pdwSkip, DWORD* pdwFlags) {
    using namespace platform;
    return guarded<BOOL>(FALSE, [&]() -> BOOL {
        if (!pszString || !pcbBinary) return fail(ERROR_INVALID_PARAMETER, FALSE);
        if (dwFlags != CRYPT_STRING_BASE64HEADER) return fail(ERROR_INVALID_PARAMETER, FALSE);
        // A zero length means pszString is NUL-terminated.
        const std::string_view text(pszString, cchString == 0 ? std::strlen(pszString) : cchString);
        const size_t begin = text.find("-----BEGIN ");
        if (begin == std::string_view::npos) return fail(ERROR_INVALID_DATA, FALSE);
        // Searching from begin + 11 skips the "-----BEGIN " marker itself, so the dashes found are
        // the ones closing the header label.
        const size_t headerEnd = text.find("-----", begin + 11);
        if (headerEnd == std::string_view::npos) return fail(ERROR_INVALID_DATA, FALSE);
        const size_t bodyStart = headerEnd + 5;
        const size_t end = text.find("-----END", bodyStart);
        if (end == std::string_view::npos) return fail(ERROR_INVALID_DATA, FALSE);
        std::vector<BYTE> binary;
        if (!decodeBase64(text.substr(bodyStart, end - bodyStart), binary))
            return fail(ERROR_INVALID_DATA, FALSE);
        // On entry *pcbBinary is the buffer's capacity; it is replaced with the decoded size
        // before the capacity check, so ERROR_MORE_DATA still reports the size needed.
        const DWORD capacity = *pcbBinary;
        *pcbBinary = static_cast<DWORD>(binary.size());
        if (pbBinary) {
            if (capacity < binary.size()) return fail(ERROR_MORE_DATA, FALSE);
            std::memcpy(pbBinary, binary.data(), binary.size());
        }
        // pdwSkip receives the offset of the BEGIN marker, that is, how many characters came
        // before the block.
        if (pdwSkip) *pdwSkip = static_cast<DWORD>(begin);
        if (pdwFlags) *pdwFlags = CRYPT_STRING_BASE64HEADER;
        return TRUE;
    });
}
