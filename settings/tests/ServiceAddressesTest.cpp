/*
 * Tests how the service addresses are derived from application settings. serviceBaseUrlFrom and
 * lumoraServiceHostFrom are checked on in-memory PropertyFiles. One test covers the process-wide
 * accessors: a non-empty result is cached, an empty one is looked up again, and concurrent first
 * calls all agree.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "zentrak/model/Paths.h"
#include "zentrak/model/PropertyFile.h"
#include "zentrak/model/ServiceAddresses.h"
#include "zentrak/testing/TempRoot.h"

using namespace zentrak::model;
using zentrak::testing::TempRoot;
using zentrak::testing::writeTextFile;

namespace {

// Only non-empty arguments become keys, so an empty argument means the key is absent rather than
// set to an empty value.
PropertyFile settings(const std::u16string& url, const std::u16string& base,
                      const std::u16string& lumora = u"") {
    PropertyFile file;
    if (!url.empty()) setProperty(file, u"tarvium.url", url);
    if (!base.empty()) setProperty(file, u"tarvium.base.name", base);
    if (!lumora.empty()) setProperty(file, u"lumora.url", lumora);
    return file;
}

}  // namespace

TEST(ServiceAddresses, BaseUrlJoinsUrlBasePathAndDesktop) {
    struct Case {
        std::u16string url, base, expected;
    };
    // A trailing slash on the url and a leading or trailing slash on the base are each joined with
    // a single slash. An absent base means "VarnsignerServices", and a base of "/" adds only
    // "desktop". Slashes inside the url are kept as given, and with no url the result is empty
    // whatever the base.
    const Case cases[] = {
        {u"https://t.example/", u"", u"https://t.example/VarnsignerServices/desktop"},
        {u"https://t.example", u"services/", u"https://t.example/services/desktop"},
        {u"https://t.example", u"/services", u"https://t.example/services/desktop"},
        {u"https://t.example", u"/", u"https://t.example/desktop"},
        {u"https://t.example/platform//", u"", u"https://t.example/platform//VarnsignerServices/desktop"},
        {u"", u"/services", u""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(serviceBaseUrlFrom(settings(c.url, c.base)), c.expected);
    }
}

TEST(ServiceAddresses, LumoraHostLosesOnlyALowerCaseScheme) {
    struct Case {
        std::u16string url, expected;
    };
    const Case cases[] = {
        {u"https://lumora.example", u"lumora.example"},
        {u"http://lumora.example", u"lumora.example"},
        {u"http://https://h", u"h"},
        {u"lumora.example:8443", u"lumora.example:8443"},
        {u"HTTPS://lumora.example", u"HTTPS://lumora.example"},
        {u"https://", u""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(lumoraServiceHostFrom(settings(u"", u"", c.url)), c.expected);
    }
}

// The only test that touches the process-wide addresses.
TEST(ServiceAddresses, AddressesAreReadOnceButEmptyOnesAgain) {
    TempRoot root;
    // With no settings file both accessors are empty, and the empty answers are not kept.
    EXPECT_EQ(serviceBaseUrl(), u"");  // no settings file
    EXPECT_EQ(lumoraServiceHost(), u"");

    writeTextFile(applicationConfigPath(), "tarvium.url = https://t.example\nlumora.url=https://l.example\n");
    std::vector<std::u16string> seen(16);
    std::vector<std::thread> threads;
    // Sixteen threads make first calls at once: odd indexes ask for the base URL and even ones for
    // the Lumora host. Every thread must see the values from the file just written.
    for (size_t i = 0; i < seen.size(); ++i) {
        threads.emplace_back([&seen, i] { seen[i] = i % 2 ? serviceBaseUrl() : lumoraServiceHost(); });
    }
    for (auto& thread : threads) thread.join();
    for (size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i], i % 2 ? u"https://t.example/VarnsignerServices/desktop" : u"l.example");
    }

    // After the file changes, the values read earlier are still returned.
    writeTextFile(applicationConfigPath(), "tarvium.url = https://other.example\nlumora.url=other.example\n");
    EXPECT_EQ(serviceBaseUrl(), u"https://t.example/VarnsignerServices/desktop");
    EXPECT_EQ(lumoraServiceHost(), u"l.example");
}
