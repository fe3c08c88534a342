#include "varn/net/Url.h"

#include <algorithm>
#include <boost/lexical_cast.hpp>
#include <regex>
#include <stdexcept>

namespace varn::net {

namespace {

// std::regex has no char16_t form: match on wchar_t, one unit for one unit.
std::wstring toWide(const std::u16string& text) {
    return std::wstring(text.begin(), text.end());
}

std::u16string fromWide(const std::wstring& text) {
    std::u16string out;
    out.reserve(text.size());
    for (wchar_t c : text) out.push_back(static_cast<char16_t>(c));
    return out;
}

bool equalsIgnoringCase(const std::wstring& text, const std::wstring& expected) {
    return text.size() == expected.size() &&
           std::equal(text.begin(), text.end(), expected.begin(), [](wchar_t a, wchar_t b) {
               const auto lower = [](wchar_t c) { return c >= L'A' && c <= L'Z' ? c - L'A' + L'a' : c; };
               return lower(a) == lower(b);
           });
}

}  // namespace

ParsedUrl parseUrl(const std::u16string& url) {
    static const std::wregex pattern(LR"((?:(.*)://)?([^:/]*)(?::(\d+))?(.*))", std::regex::ECMAScript);
    const std::wstring text = toWide(url);
    std::wsmatch match;
    if (!std::regex_match(text, match, pattern)) throw std::runtime_error("Irregular URL");

    ParsedUrl parsed;
    if (match[1].matched) {
        const std::wstring scheme = match[1].str();
        if (equalsIgnoringCase(scheme, L"http")) {
            parsed.port = 80;
        } else if (equalsIgnoringCase(scheme, L"https")) {
            parsed.port = 443;
            parsed.secure = true;
        } else {
            throw std::runtime_error("Only http or https supported");
        }
    }
    if (match[2].matched) parsed.host = fromWide(match[2].str());
    if (match[4].matched) parsed.basePath = fromWide(match[4].str());
    if (match[3].matched && match[3].length() > 0) {
        const std::wstring digits = match[3].str();
        parsed.port = boost::lexical_cast<uint16_t>(std::string(digits.begin(), digits.end()));
    }
    return parsed;
}

std::u16string joinUrlPath(const std::u16string& basePath, const std::u16string& resource) {
    if (!basePath.empty() && !resource.empty() && basePath.back() != u'/') return basePath + u"/" + resource;
    return basePath + resource;
}

}  // namespace varn::net
