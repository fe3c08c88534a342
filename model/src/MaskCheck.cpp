// Checking typed identity codes against the masks and regular expressions of a hierarchy.
#include <locale.h>
#include <wctype.h>

#include <functional>
#include <string>

#include "zentrak/model/Hierarchy.h"
#include "zentrak/model/ValidationPattern.h"

namespace zentrak::model {

namespace {

const std::u16string kNotNumeric = u"Caracter não-numérico digitado incorretamente na posição";
const std::u16string kNumeric = u"Caracter numérico digitado incorretamente na posição";
const std::u16string kNotAlphanumeric = u"Caracter digitado incorretamente na posição";
const std::u16string kTooLong = u"Caracteres digitados acima do permitido";

// Character classes from a fixed UTF-8 locale, so that accented letters are letters whatever the
// process locale is (the "C" locale knows only ASCII letters).
locale_t classificationLocale() {
    static const locale_t locale = [] {
        for (const char* name : {"C.UTF-8", "C.utf8", "en_US.UTF-8"})
            if (locale_t l = newlocale(LC_CTYPE_MASK, name, nullptr)) return l;
        return locale_t{};
    }();
    return locale;
}

bool isSurrogate(char16_t c) {
    return c >= 0xD800 && c <= 0xDFFF;
}

bool isDigit(char16_t c) {
    return c >= u'0' && c <= u'9';
}

bool isLetter(char16_t c) {
    if ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z')) return true;
    if (c < 0x80 || isSurrogate(c)) return false;
    if (const locale_t locale = classificationLocale())
        return iswalpha_l(static_cast<wint_t>(c), locale) != 0;
    // No UTF-8 locale on this system: the Latin letters that Portuguese uses.
    return (c >= 0xC0 && c <= 0x24F && c != 0xD7 && c != 0xF7);
}

std::u16string decimal(size_t n) {
    const std::string digits = std::to_string(n);
    return std::u16string(digits.begin(), digits.end());
}

}  // namespace

MaskCheck Field::checkMask(const std::u16string& mask, const std::u16string& typed) {
    MaskCheck result;
    std::u16string& working = result.value;
    std::u16string& formatted = result.text;
    working = typed;
    size_t i = 0;        // position in the working text
    size_t j = 0;        // position in the mask
    size_t removed = 0;  // literals taken out of the working text before i
    bool restTaken = false;
    // After the first wrong character the text holds its message and the position in what was typed.
    const auto append = [&](const std::u16string& piece) {
        if (result.success) formatted += piece;
    };
    const auto fail = [&](const std::u16string& message) {
        if (!result.success) return;
        result.success = false;
        formatted = message + u" " + decimal(i + removed + 1);
    };

    while (j < mask.size()) {
        if (i >= working.size()) return result;  // shorter than its mask: no error
        const char16_t m = mask[j];
        const char16_t c = working[i];
        if (m == u'9' || m == u'a' || m == u'*') {
            const bool ok = m == u'9' ? isDigit(c) : m == u'a' ? isLetter(c) : isDigit(c) || isLetter(c);
            if (ok)
                append(std::u16string(1, c));
            else
                fail(m == u'9' ? kNotNumeric : m == u'a' ? kNumeric : kNotAlphanumeric);
            ++i;
        } else if (m == u'?') {
            append(working.substr(i));
            restTaken = true;
            break;
        } else {
            if (c == m) {
                working.erase(i, 1);
                ++removed;
            }
            append(std::u16string(1, m));
        }
        ++j;
    }
    if (i < working.size() && !restTaken) {
        formatted = kTooLong;
        result.success = false;
    }
    return result;
}

MaskCheckResult Hierarchy::checkMasks(const Hierarchy& hierarchy, const std::vector<std::u16string>& typed) {
    MaskCheckResult result;
    std::u16string joined;
    for (size_t k = 0; k < hierarchy.Fields.size() && k < typed.size(); ++k) {
        MaskCheck check = Field::checkMask(hierarchy.Fields[k].Mask, typed[k]);
        if (!check.success) {
            result.success = false;
            result.values.clear();
            result.text = check.text;
            return result;
        }
        result.values.push_back(std::move(check.value));
        if (k > 0) joined += u"-";
        joined += check.text;
    }
    result.text = joined;
    return result;
}

bool Field::matchesRegex(const Field& field, const std::u16string& value) {
    return ValidationPattern(field.RegexValidator).matchesWhole(value);
}

bool Hierarchy::isValidIdentity(const Hierarchy& hierarchy, const std::vector<std::u16string>& values) {
    if (values.size() < hierarchy.Fields.size()) return false;
    bool valid = true;
    for (size_t k = 0; k < hierarchy.Fields.size(); ++k)
        valid = Field::matchesRegex(hierarchy.Fields[k], values[k]) && valid;
    return valid;
}

}  // namespace zentrak::model
