/*
 * Tests the host description against a scripted host source and an injected Windows version.
 * ScriptedHost answers the name lookups with fixed texts and can make the user-name lookup fail.
 * The fixture installs it before each test and removes both the source and the version afterwards,
 * so no test sees another test's host.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/hostinfo.h"
#include "platform/winerror.h"
#include "zentrak/model/DesktopInfo.h"
#include "zentrak/model/HostInfo.h"

using namespace zentrak::model;

namespace {

class ScriptedHost final : public platform::HostSource {
public:
    // A test sets this to an error code so that only the user-name lookup fails, while the name is
    // still filled in.
    DWORD userError = ERROR_SUCCESS;

    DWORD hostName(std::string& name) override {
        name = "estacao-07.filial.example";
        return ERROR_SUCCESS;
    }
    DWORD dnsDomain(std::string& domain) override {
        domain = "filial.example";
        return ERROR_SUCCESS;
    }
    DWORD userName(std::string& name) override {
        name = "joão";
        return userError;
    }
};

class HostDescription : public ::testing::Test {
protected:
    void SetUp() override { platform::setHostSource(host); }
    void TearDown() override {
        platform::setHostSource(nullptr);
        // Without this reset, a version set by one test would stay in place for the tests after
        // it.
        platform::clearWindowsVersion();
    }
    std::shared_ptr<ScriptedHost> host = std::make_shared<ScriptedHost>();
};

}  // namespace

TEST_F(HostDescription, VersionNamesTakeTheFirstTestThatHolds) {
    struct Case {
        DWORD major, minor;
        WORD servicePack;
        std::u16string name;
    };
    const Case cases[] = {
        {10, 0, 0, u"Windows 10"},
        {6, 3, 0, u"Windows 8.1"},
        {6, 2, 0, u"Windows 8"},
        {6, 1, 1, u"Windows 7 - Service Pack 1"},
        {6, 1, 0, u"Windows 7"},
        {6, 0, 2, u"Windows Vista - Service Pack 2"},
        {6, 0, 1, u"Windows Vista - Service Pack 1"},
        {6, 0, 0, u"Windows Vista"},
        {5, 1, 3, u"(Windows Antigo)"},
    };
    // Each case sets exactly the version of its row, so the first row that holds is the row
    // itself; 5.1 SP3 passes no row and gets the fallback.
    for (const Case& c : cases) {
        platform::setWindowsVersion(c.major, c.minor, c.servicePack);
        EXPECT_EQ(windowsVersionName(), c.name);
    }
    platform::setWindowsVersion(6, 0, 0);
    // On a 6.0 SP0 host a lower major version passes even though its minor number is higher, while
    // asking for SP1 fails.
    EXPECT_TRUE(isWindowsVersionOrGreater(6, 0, 0));
    EXPECT_TRUE(isWindowsVersionOrGreater(5, 2, 0));
    EXPECT_FALSE(isWindowsVersionOrGreater(6, 0, 1));
}

TEST_F(HostDescription, CurrentDescribesTheHost) {
    platform::setWindowsVersion(6, 1, 1);
    const DesktopInfo info = DesktopInfo::current();
    // The installation name is expected as the first label of the host name in capitals, which is
    // what the NetBIOS name query gives here.
    EXPECT_EQ(info.InstallationName, u"ESTACAO-07");
    EXPECT_EQ(info.DomainName, u"filial.example");
    EXPECT_EQ(info.UserName, u"joão");
    EXPECT_EQ(info.OperatingSystem, u"Windows 7 - Service Pack 1");
}

TEST_F(HostDescription, AnUnreadableUserNameIsNotIdentified) {
    // Only the user name falls back to the unidentified text; the other fields are still read.
    host->userError = ERROR_NONE_MAPPED;
    const DesktopInfo info = DesktopInfo::current();
    EXPECT_EQ(info.UserName, u"Não identificado");
    EXPECT_EQ(info.InstallationName, u"ESTACAO-07");
    EXPECT_EQ(info.DomainName, u"filial.example");
    // No version was set, so the shim's version passes the first row of the table.
    EXPECT_EQ(info.OperatingSystem, u"Windows 10");
}
