/*
 * Tests parseUrl and joinUrlPath. A table of cases checks host, port, base path and secure flag,
 * and failureOf turns an expected failure into its message text. A seeded random run compares
 * parseUrl with a std::wregex reference, both rendered as "host|port|path|secure" text. The last
 * tests cover a two-million-character path and the joining of path pieces.
 */
#include <gtest/gtest.h>

#include <boost/lexical_cast.hpp>
#include <random>
#include <regex>
#include <stdexcept>

#include "varn/net/Url.h"

using varn::net::joinUrlPath;
using varn::net::parseUrl;

namespace {

// One row: an input URL and the parts parseUrl must give for it.
struct UrlCase {
    std::u16string url;
    std::u16string host;
    uint16_t port;
    std::u16string basePath;
    bool secure;
};

TEST(ParseUrl, SplitsTheUrl) {
    const UrlCase cases[] = {
        {u"HTTPS://h/x", u"h", 443, u"/x", true},
        {u"http://h", u"h", 80, u"", false},
        {u"h:8080/p", u"h", 8080, u"/p", false},
        {u"https://svc.example:8443/api/v1/", u"svc.example", 8443, u"/api/v1/", true},
        {u"hTtP://h?q=1", u"h?q=1", 80, u"", false},
        {u"", u"", 80, u"", false},
    };
    for (const auto& c : cases) {
        const auto parsed = parseUrl(c.url);
        EXPECT_EQ(parsed.host, c.host);
        EXPECT_EQ(parsed.port, c.port);
        EXPECT_EQ(parsed.basePath, c.basePath);
        EXPECT_EQ(parsed.secure, c.secure);
    }
}

std::string failureOf(const std::u16string& url) {
    try {
        parseUrl(url);
    } catch (const std::runtime_error& error) {
        return error.what();
    }
    return "<none>";
}

TEST(ParseUrl, RefusesOtherSchemesAndIrregularText) {
    EXPECT_EQ(failureOf(u"ftp://h"), "Only http or https supported");
    // The scheme is everything before the last "://".
    EXPECT_EQ(failureOf(u"http://https://h"), "Only http or https supported");
    // A line break inside the text makes the whole URL irregular.
    EXPECT_EQ(failureOf(u"https://h/a\nb"), "Irregular URL");
}

TEST(ParseUrl, PortBeyondSixteenBitsIsAConversionError) {
    // 99999 does not fit uint16_t, so the cast throws; 65535 is the largest port accepted.
    EXPECT_THROW(parseUrl(u"https://h:99999/x"), boost::bad_lexical_cast);
    EXPECT_EQ(parseUrl(u"https://h:65535/x").port, 65535);
}

// What the parser gave when it was the regular expression below, as text: the parts, or the failure.
std::string byTheFormerExpression(const std::u16string& url) {
    // Groups: 1 the scheme (greedy, so up to the last "://"), 2 the host up to ':' or '/', 3 the
    // port digits, 4 the rest. For "h:x", group 3 fails, so the host is "h" and the path is ":x".
    static const std::wregex pattern(LR"((?:(.*)://)?([^:/]*)(?::(\d+))?(.*))", std::regex::ECMAScript);
    const std::wstring text(url.begin(), url.end());
    std::wsmatch match;
    // regex_match must cover the whole text; '.' never crosses a line terminator, so only "\n" or
    // "\r" makes it fail.
    if (!std::regex_match(text, match, pattern)) return "Irregular URL";
    std::string parts;
    bool secure = false;
    unsigned port = 80;
    if (match[1].matched) {
        std::wstring scheme = match[1].str();
        for (wchar_t& c : scheme) c = c >= L'A' && c <= L'Z' ? c - L'A' + L'a' : c;
        if (scheme == L"https") {
            secure = true;
            port = 443;
        } else if (scheme != L"http") {
            return "Only http or https supported";
        }
    }
    if (match[3].matched && match[3].length() > 0) {
        const std::wstring digits = match[3].str();
        try {
            port = boost::lexical_cast<uint16_t>(std::string(digits.begin(), digits.end()));
        } catch (const boost::bad_lexical_cast&) {
            return "bad port";
        }
    }
    const std::wstring host = match[2].str(), path = match[4].str();
    return std::string(host.begin(), host.end()) + "|" + std::to_string(port) + "|" +
           std::string(path.begin(), path.end()) + "|" + (secure ? "secure" : "plain");
}

std::string byTheParser(const std::u16string& url) {
    try {
        const auto parsed = parseUrl(url);
        return std::string(parsed.host.begin(), parsed.host.end()) + "|" + std::to_string(parsed.port) + "|" +
               std::string(parsed.basePath.begin(), parsed.basePath.end()) + "|" +
               (parsed.secure ? "secure" : "plain");
    } catch (const boost::bad_lexical_cast&) {
        return "bad port";
    } catch (const std::runtime_error& error) {
        return error.what();
    }
}

TEST(ParseUrl, GivesWhatTheFormerRegularExpressionGave) {
    // Texts made of the pieces that matter: schemes, separators, digits and line ends.
    const std::u16string pieces[] = {u"http", u"HTTPS", u"ftp", u"://", u":",  u"/", u"h",
                                     u"8",    u"99999", u"\n",  u"\r",  u"?q", u""};
    // The fixed seed gives the same 20000 texts on every run, each of 0 to 6 pieces.
    std::mt19937 random(20261214);
    for (int n = 0; n < 20000; ++n) {
        std::u16string url;
        const int count = static_cast<int>(random() % 7);
        for (int i = 0; i < count; ++i) url += pieces[random() % std::size(pieces)];
        // Stops at the first difference and prints the URL narrowed to 8-bit text.
        ASSERT_EQ(byTheParser(url), byTheFormerExpression(url)) << std::string(url.begin(), url.end());
    }
}

TEST(ParseUrl, ALongUrlIsParsedInOnePass) {
    const std::u16string path(2'000'000, u'a');
    const auto parsed = parseUrl(u"https://servico.exemplo:8443/" + path);
    EXPECT_EQ(parsed.host, u"servico.exemplo");
    EXPECT_EQ(parsed.port, 8443);
    // The base path keeps its leading '/', hence one more than the 2,000,000 characters.
    EXPECT_EQ(parsed.basePath.size(), path.size() + 1);
    EXPECT_EQ(failureOf(u"https://h/" + path + u"\n"), "Irregular URL");
}

// A '/' is inserted only between a non-empty base that lacks a trailing slash and a non-empty
// segment.
TEST(JoinUrlPath, AddsOneSlashOnlyWhereNeeded) {
    EXPECT_EQ(joinUrlPath(u"/svc", u"push"), u"/svc/push");
    EXPECT_EQ(joinUrlPath(u"/svc/", u"push"), u"/svc/push");
    EXPECT_EQ(joinUrlPath(u"", u"push"), u"push");
    EXPECT_EQ(joinUrlPath(u"/svc", u""), u"/svc");
}

}  // namespace
