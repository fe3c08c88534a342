#include <gtest/gtest.h>

#include <boost/lexical_cast.hpp>
#include <stdexcept>

#include "varn/net/Url.h"

using varn::net::joinUrlPath;
using varn::net::parseUrl;

namespace {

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
    EXPECT_EQ(failureOf(u"https://h/a\nb"), "Irregular URL");
}

TEST(ParseUrl, PortBeyondSixteenBitsIsAConversionError) {
    EXPECT_THROW(parseUrl(u"https://h:99999/x"), boost::bad_lexical_cast);
    EXPECT_EQ(parseUrl(u"https://h:65535/x").port, 65535);
}

TEST(JoinUrlPath, AddsOneSlashOnlyWhereNeeded) {
    EXPECT_EQ(joinUrlPath(u"/svc", u"push"), u"/svc/push");
    EXPECT_EQ(joinUrlPath(u"/svc/", u"push"), u"/svc/push");
    EXPECT_EQ(joinUrlPath(u"", u"push"), u"push");
    EXPECT_EQ(joinUrlPath(u"/svc", u""), u"/svc");
}

}  // namespace
