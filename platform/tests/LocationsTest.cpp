#include <gtest/gtest.h>

#include "platform/knownfolders.h"
#include "platform/lasterror.h"
#include "platform/locations.h"
#include "platform/message.h"
#include "platform/text.h"
#include "platform/winerror.h"
#include "zentrak/testing/TempRoot.h"

TEST(Locations, ZentrakRootRelocatesEveryLocation) {
    zentrak::testing::TempRoot root;
    using platform::Location;
    EXPECT_EQ(platform::locationPath(Location::ProgramData), root / "ProgramData");
    EXPECT_EQ(platform::locationPath(Location::LocalAppData), root / "LocalAppData");
    EXPECT_EQ(platform::locationPath(Location::DriveRoot), root / "C");
    EXPECT_EQ(platform::locationPath(Location::MachineRegistry), root / "registry/HKLM");
    EXPECT_EQ(platform::locationPath(Location::CertStores), root / "certstores");
    EXPECT_EQ(platform::locationPath(Location::Keys), root / "keys");

    PWSTR path = nullptr;
    ASSERT_EQ(SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &path), S_OK);
    EXPECT_EQ(platform::utf16ToUtf8(path), root / "LocalAppData");
    CoTaskMemFree(path);
}

TEST(Locations, CreateDirectoryReportsExistingAndMissingParents) {
    zentrak::testing::TempRoot root;
    const std::u16string folder = platform::utf8ToUtf16(root / "one");
    EXPECT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
    EXPECT_FALSE(CreateDirectoryW(folder.c_str(), nullptr));
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    const std::u16string deep = platform::utf8ToUtf16(root / "no/such/parent");
    EXPECT_FALSE(CreateDirectoryW(deep.c_str(), nullptr));
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
}

TEST(Messages, FormatMessageWritesTheTableTextWithALineBreak) {
    WCHAR* text = nullptr;
    const DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM, nullptr,
                                        ERROR_ACCESS_DENIED, 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
    ASSERT_GT(length, 0u);
    EXPECT_EQ(std::u16string(text, length), u"Access is denied.\r\n");
    LocalFree(text);

    WCHAR small[4];
    EXPECT_EQ(FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, ERROR_ACCESS_DENIED, 0, small, 4, nullptr),
              0u);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, 0x7FFF1234, 0, small, 4, nullptr), 0u);
    EXPECT_EQ(GetLastError(), ERROR_MR_MID_NOT_FOUND);
}
