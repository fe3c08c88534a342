/*
 * Moves text between the identity file's UTF-8 XML and UTF-16 strings. Unreadable input is dropped
 * character by character rather than failing. The readers and writers of elements and attributes
 * all go through wide and narrow. load turns already-read file contents into a parse result, and
 * serialize gives the written form.
 */
#include "XmlText.h"

#include <sstream>

namespace zentrak::model::xml {

// With contents the buffer is parsed with the library's default options and encoding detection.
// Without contents no parse happens, and the result reports status_file_not_found just as a failed
// file open would.
pugi::xml_parse_result load(pugi::xml_document& document, const std::optional<std::string>& contents) {
    if (contents) return document.load_buffer(contents->data(), contents->size());
    // Reset so that a document used again holds no nodes from an earlier load.
    document.reset();
    pugi::xml_parse_result missing;
    missing.status = pugi::status_file_not_found;
    return missing;
}

// Code points from the library's decoder become UTF-16. Surrogate code points and values above
// U+10FFFF are skipped. Example: U+1F600 gives v = 0xF600, a high unit of 0xD800 + 0x3D = 0xD83D
// and a low unit of 0xDC00 + 0x200 = 0xDE00.
std::u16string wide(const char* utf8) {
    const std::wstring decoded = pugi::as_wide(utf8);  // the library's lenient UTF-8 decoder
    std::u16string out;
    out.reserve(decoded.size());
    for (wchar_t c : decoded) {
        const auto cp = static_cast<char32_t>(c);
        if (cp < 0x10000) {
            if (cp >= 0xD800 && cp <= 0xDFFF) continue;
            out.push_back(static_cast<char16_t>(cp));
        } else if (cp <= 0x10FFFF) {
            const char32_t v = cp - 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (v >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
        }
    }
    return out;
}

// Reverses wide: a high unit followed by a low unit becomes one code point, and any unpaired
// surrogate is dropped. Example: 0xD83D 0xDE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
std::string narrow(const std::u16string& text) {
    std::wstring codePoints;
    codePoints.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
                codePoints.push_back(
                    static_cast<wchar_t>(0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00)));
                ++i;
            }
        } else if (c < 0xDC00 || c > 0xDFFF) {
            codePoints.push_back(static_cast<wchar_t>(c));
        }
    }
    return pugi::as_utf8(codePoints);
}

std::u16string childText(const pugi::xml_node& parent, const char* name) {
    return wide(parent.child(name).text().get());
}

std::u16string attributeText(const pugi::xml_node& element, const char* name) {
    return wide(element.attribute(name).value());
}

void appendText(pugi::xml_node parent, const char* name, const std::u16string& text) {
    parent.append_child(name).text().set(narrow(text).c_str());
}

void appendAttribute(pugi::xml_node element, const char* name, const std::u16string& text) {
    element.append_attribute(name).set_value(narrow(text).c_str());
}

std::string serialize(const pugi::xml_document& document) {
    std::ostringstream out;
    // Tab indentation with format_default. encoding_auto writes the document in UTF-8 from the
    // char API.
    document.save(out, "\t", pugi::format_default, pugi::encoding_auto);
    return out.str();
}

}  // namespace zentrak::model::xml
