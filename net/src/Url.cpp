#include "varn/net/Url.h"

#include <algorithm>
#include <boost/lexical_cast.hpp>
#include <optional>
#include <stdexcept>
#include <string_view>

namespace varn::net {

namespace {

bool equalsIgnoringCase(const std::u16string& text, const std::u16string& expected) {
    return text.size() == expected.size() &&
           std::equal(text.begin(), text.end(), expected.begin(), [](char16_t a, char16_t b) {
               const auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? c - u'A' + u'a' : c; };
               return lower(a) == lower(b);
           });
}

// The characters that end a line: no part but the host may hold them.
bool isLineEnd(char16_t c) {
    return c == u'\n' || c == u'\r';
}

// The host ends at the first ":" or "/".
size_t hostLength(std::u16string_view rest) {
    const size_t end = rest.find_first_of(u":/");
    return end == std::u16string_view::npos ? rest.size() : end;
}

}  // namespace

// One pass over the text, in linear time (a regular expression recursed once per character and
// overflowed the stack on long URLs). The scheme is everything before the last "://" that leaves the
// rest regular.
ParsedUrl parseUrl(const std::u16string& url) {
    const std::u16string_view text(url);
    const size_t firstLineEnd = std::find_if(text.begin(), text.end(), isLineEnd) - text.begin();
    const auto lastLineEnd = std::find_if(text.rbegin(), text.rend(), isLineEnd);
    // host[:port][path] from start is regular when nothing after the host ends a line. The hosts of
    // successive candidates do not overlap, so the search stays linear.
    const auto regularFrom = [&](size_t start) {
        const size_t hostEnd = start + hostLength(text.substr(start));
        return lastLineEnd == text.rend() || static_cast<size_t>(text.rend() - lastLineEnd) <= hostEnd;
    };
    std::optional<size_t> schemeEnd;
    for (size_t at = text.rfind(u"://"); at != std::u16string_view::npos;
         at = at ? text.rfind(u"://", at - 1) : std::u16string_view::npos) {
        if (at <= firstLineEnd && regularFrom(at + 3)) {
            schemeEnd = at;
            break;
        }
    }
    if (!schemeEnd && !regularFrom(0)) throw std::runtime_error("Irregular URL");

    ParsedUrl parsed;
    std::u16string_view rest = text;
    if (schemeEnd) {
        const std::u16string scheme(text.substr(0, *schemeEnd));
        if (equalsIgnoringCase(scheme, u"http")) {
            parsed.port = 80;
        } else if (equalsIgnoringCase(scheme, u"https")) {
            parsed.port = 443;
            parsed.secure = true;
        } else {
            throw std::runtime_error("Only http or https supported");
        }
        rest = text.substr(*schemeEnd + 3);
    }
    const size_t host = hostLength(rest);
    parsed.host = std::u16string(rest.substr(0, host));
    rest.remove_prefix(host);
    if (rest.size() > 1 && rest[0] == u':' && rest[1] >= u'0' && rest[1] <= u'9') {
        size_t digits = 1;
        while (digits < rest.size() && rest[digits] >= u'0' && rest[digits] <= u'9') ++digits;
        parsed.port = boost::lexical_cast<uint16_t>(std::string(rest.begin() + 1, rest.begin() + digits));
        rest.remove_prefix(digits);
    }
    parsed.basePath = std::u16string(rest);
    return parsed;
}

std::u16string joinUrlPath(const std::u16string& basePath, const std::u16string& resource) {
    if (!basePath.empty() && !resource.empty() && basePath.back() != u'/') return basePath + u"/" + resource;
    return basePath + resource;
}

}  // namespace varn::net
