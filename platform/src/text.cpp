/*
 * Converts text between UTF-8 and UTF-16 strictly, and measures null-terminated wide strings.
 * Malformed input in either direction throws std::range_error through malformed. The registry file
 * parser and the HTTP functions catch it to reject the text.
 */
#include "platform/text.h"

#include <stdexcept>

namespace platform {

namespace {

[[noreturn]] void malformed(const char* what) { throw std::range_error(what); }

// Reads one sequence at pos and moves pos past it. The lead byte gives the number of continuation
// bytes. The result must not be overlong, a surrogate or above 0x10FFFF. For example, C0 80
// decodes to 0 with one extra byte, which is below the minimum 0x80, so it is refused.
char32_t decodeUtf8(std::string_view text, size_t& pos) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(pos);
    size_t extra;
    char32_t cp;
    if (lead < 0x80) {
        ++pos;
        return lead;
    } else if ((lead & 0xE0) == 0xC0) {
        extra = 1;
        cp = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        extra = 2;
        cp = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        extra = 3;
        cp = lead & 0x07;
    } else {
        malformed("invalid UTF-8 lead byte");
    }
    // Needs pos + extra < size. E2 82 at pos 0 has extra 2 and size 2, so it counts as truncated.
    if (pos + extra >= text.size()) malformed("truncated UTF-8 sequence");
    for (size_t i = 1; i <= extra; ++i) {
        const unsigned char next = byte(pos + i);
        if ((next & 0xC0) != 0x80) malformed("invalid UTF-8 continuation byte");
        cp = (cp << 6) | (next & 0x3F);
    }
    static constexpr char32_t minimum[] = {0, 0x80, 0x800, 0x10000};
    if (cp < minimum[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) malformed("invalid UTF-8 code point");
    pos += extra + 1;
    return cp;
}

}  // namespace

// Reserving one unit per byte is enough, since every unit comes from at least one byte. Code
// points above the BMP split into a pair: 0x1F600 gives v = 0xF600, a high unit D83D and a low
// unit DE00.
std::u16string utf8ToUtf16(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    for (size_t pos = 0; pos < text.size();) {
        const char32_t cp = decodeUtf8(text, pos);
        if (cp < 0x10000) {
            out.push_back(static_cast<char16_t>(cp));
        } else {
            const char32_t v = cp - 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (v >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
        }
    }
    return out;
}

// Throws on an unpaired surrogate instead of encoding it, so the output is always valid UTF-8.
std::string utf16ToUtf8(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t cp = text[i];
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (i + 1 >= text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF)
                malformed("unpaired UTF-16 surrogate");
            cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            malformed("unpaired UTF-16 surrogate");
        }
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

// A null pointer counts as length 0, and wideText gives an empty string for it.
size_t wideLength(const WCHAR* text) {
    if (!text) return 0;
    size_t n = 0;
    while (text[n] != 0) ++n;
    return n;
}

std::u16string wideText(const WCHAR* text) { return text ? std::u16string(text, wideLength(text)) : std::u16string(); }

}  // namespace platform
