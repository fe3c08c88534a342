#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/hostinfo.h"
#include "platform/lasterror.h"
#include "platform/text.h"
#include "platform/winerror.h"

namespace {

class ScriptedHost final : public platform::HostSource {
public:
    std::string host = "desk-of-maria-silva.office.example";
    std::string domain = "office.example";
    std::string user = "josé";
    DWORD userError = ERROR_SUCCESS;

    DWORD hostName(std::string& name) override {
        name = host;
        return ERROR_SUCCESS;
    }
    DWORD dnsDomain(std::string& out) override {
        out = domain;
        return ERROR_SUCCESS;
    }
    DWORD userName(std::string& name) override {
        name = user;
        return userError;
    }
};

class HostInfo : public ::testing::Test {
protected:
    void SetUp() override { platform::setHostSource(host); }
    void TearDown() override {
        platform::setHostSource(nullptr);
        platform::clearWindowsVersion();
        ::unsetenv("ZENTRAK_WINDOWS_VERSION");
    }

    static std::u16string computerName(COMPUTER_NAME_FORMAT format) {
        WCHAR buffer[64] = {};
        DWORD size = 64;
        EXPECT_TRUE(GetComputerNameExW(format, buffer, &size));
        EXPECT_EQ(size, platform::wideLength(buffer));
        return buffer;
    }

    std::shared_ptr<ScriptedHost> host = std::make_shared<ScriptedHost>();
};

bool versionAtLeast(DWORD major, DWORD minor, WORD servicePack) {
    OSVERSIONINFOEXW info{};
    info.dwOSVersionInfoSize = sizeof info;
    info.dwMajorVersion = major;
    info.dwMinorVersion = minor;
    info.wServicePackMajor = servicePack;
    ULONGLONG mask = VerSetConditionMask(0, VER_MAJORVERSION, VER_GREATER_EQUAL);
    mask = VerSetConditionMask(mask, VER_MINORVERSION, VER_GREATER_EQUAL);
    mask = VerSetConditionMask(mask, VER_SERVICEPACKMAJOR, VER_GREATER_EQUAL);
    return VerifyVersionInfoW(&info, VER_MAJORVERSION | VER_MINORVERSION | VER_SERVICEPACKMAJOR, mask) !=
           FALSE;
}

}  // namespace

TEST_F(HostInfo, ComputerNamesComeFromTheHostName) {
    EXPECT_EQ(computerName(ComputerNameNetBIOS), u"DESK-OF-MARIA-S");  // capitals, 15 characters
    EXPECT_EQ(computerName(ComputerNameDnsHostname), u"desk-of-maria-silva");
    EXPECT_EQ(computerName(ComputerNameDnsDomain), u"office.example");
    EXPECT_EQ(computerName(ComputerNameDnsFullyQualified), u"desk-of-maria-silva.office.example");

    host->domain.clear();
    EXPECT_EQ(computerName(ComputerNameDnsDomain), u"");
    EXPECT_EQ(computerName(ComputerNameDnsFullyQualified), u"desk-of-maria-silva");
}

TEST_F(HostInfo, SmallBuffersGetTheNeededSize) {
    WCHAR buffer[16] = {};
    DWORD size = 5;
    EXPECT_FALSE(GetComputerNameExW(ComputerNameDnsDomain, buffer, &size));
    EXPECT_EQ(GetLastError(), ERROR_MORE_DATA);
    EXPECT_EQ(size, 15u);  // "office.example" and the zero
    EXPECT_TRUE(GetComputerNameExW(ComputerNameDnsDomain, buffer, &size));
    EXPECT_EQ(size, 14u);

    size = 0;
    EXPECT_FALSE(GetUserNameW(nullptr, &size));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(size, 5u);
    EXPECT_TRUE(GetUserNameW(buffer, &size));
    EXPECT_EQ(size, 5u);  // with the zero
    EXPECT_EQ(std::u16string(buffer), u"josé");

    size = 16;
    EXPECT_FALSE(GetComputerNameExW(ComputerNameMax, buffer, &size));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(HostInfo, AnUnreadableUserNameFailsWithItsError) {
    host->userError = ERROR_NONE_MAPPED;
    WCHAR buffer[16] = {};
    DWORD size = 16;
    EXPECT_FALSE(GetUserNameW(buffer, &size));
    EXPECT_EQ(GetLastError(), ERROR_NONE_MAPPED);
}

TEST_F(HostInfo, TheHostItselfGivesItsNames) {
    platform::setHostSource(nullptr);
    char hostName[256] = {};
    ASSERT_EQ(::gethostname(hostName, sizeof hostName - 1), 0);
    std::string label(hostName);
    label = label.substr(0, label.find('.'));
    EXPECT_EQ(platform::utf16ToUtf8(computerName(ComputerNameDnsHostname)), label);
    const std::u16string netbios = computerName(ComputerNameNetBIOS);
    EXPECT_LE(netbios.size(), MAX_COMPUTERNAME_LENGTH);
    EXPECT_FALSE(netbios.empty());

    WCHAR buffer[256] = {};
    DWORD size = 256;
    ASSERT_TRUE(GetUserNameW(buffer, &size));
    EXPECT_EQ(platform::utf16ToUtf8(buffer), getpwuid(geteuid())->pw_name);
}

TEST_F(HostInfo, VersionTestComparesMajorMinorAndServicePackInOrder) {
    struct Case {
        DWORD major, minor;
        WORD servicePack;
        bool windows10, windows81, windows7sp1, windows7;
    };
    const Case cases[] = {
        {10, 0, 0, true, true, true, true},  // a later major version passes every older test
        {6, 3, 0, false, true, true, true},  // service pack 0 still passes (6, 1, 1)
        {6, 1, 1, false, false, true, true},   {6, 1, 0, false, false, false, true},
        {5, 1, 3, false, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.major) + "." + std::to_string(c.minor) + " SP" +
                     std::to_string(c.servicePack));
        platform::setWindowsVersion(c.major, c.minor, c.servicePack);
        EXPECT_EQ(versionAtLeast(10, 0, 0), c.windows10);
        EXPECT_EQ(versionAtLeast(6, 3, 0), c.windows81);
        EXPECT_EQ(versionAtLeast(6, 1, 1), c.windows7sp1);
        EXPECT_EQ(versionAtLeast(6, 1, 0), c.windows7);
    }
    platform::setWindowsVersion(6, 1, 0);
    versionAtLeast(6, 1, 1);
    EXPECT_EQ(GetLastError(), ERROR_OLD_WIN_VERSION);
}

TEST_F(HostInfo, VersionComesFromTheEnvironmentWhenNotSetAndDefaultsToWindows10) {
    const auto version = platform::windowsVersion();
    EXPECT_EQ(version.major, 10u);
    EXPECT_EQ(version.minor, 0u);
    EXPECT_EQ(version.servicePackMajor, 0);

    ::setenv("ZENTRAK_WINDOWS_VERSION", "6.1.1", 1);
    EXPECT_TRUE(versionAtLeast(6, 1, 1));
    EXPECT_FALSE(versionAtLeast(6, 2, 0));
    ::setenv("ZENTRAK_WINDOWS_VERSION", "6.0", 1);
    EXPECT_TRUE(versionAtLeast(6, 0, 0));
    EXPECT_FALSE(versionAtLeast(6, 0, 1));
    ::setenv("ZENTRAK_WINDOWS_VERSION", "six", 1);  // malformed: the default
    EXPECT_TRUE(versionAtLeast(10, 0, 0));

    ::setenv("ZENTRAK_WINDOWS_VERSION", "6.0", 1);
    platform::setWindowsVersion(6, 3, 0);  // the process setting wins
    EXPECT_TRUE(versionAtLeast(6, 3, 0));
}

TEST_F(HostInfo, VersionTestRejectsBadArguments) {
    OSVERSIONINFOEXW info{};
    info.dwOSVersionInfoSize = sizeof info;
    EXPECT_FALSE(VerifyVersionInfoW(&info, VER_MAJORVERSION, 0));  // no condition for the field
    EXPECT_EQ(GetLastError(), ERROR_BAD_ARGUMENTS);
    EXPECT_FALSE(VerifyVersionInfoW(&info, 0, VerSetConditionMask(0, VER_MAJORVERSION, VER_EQUAL)));
    EXPECT_EQ(GetLastError(), ERROR_BAD_ARGUMENTS);
    info.dwOSVersionInfoSize = 0;
    EXPECT_FALSE(
        VerifyVersionInfoW(&info, VER_MAJORVERSION, VerSetConditionMask(0, VER_MAJORVERSION, VER_EQUAL)));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(VerSetConditionMask, GivesEachFieldThreeBits) {
    EXPECT_EQ(VerSetConditionMask(0, VER_MINORVERSION, VER_GREATER_EQUAL), 3u);
    EXPECT_EQ(VerSetConditionMask(0, VER_MAJORVERSION, VER_GREATER_EQUAL), 3u << 3);
    EXPECT_EQ(VerSetConditionMask(0, VER_SERVICEPACKMAJOR, VER_EQUAL), 1u << 15);
    EXPECT_EQ(
        VerSetConditionMask(VerSetConditionMask(0, VER_MAJORVERSION, VER_LESS), VER_MAJORVERSION, VER_EQUAL),
        1u << 3);
}
