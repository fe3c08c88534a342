/*
 * Tests the registry emulation under HKEY_LOCAL_MACHINE: creating, opening, deleting and querying
 * keys through the Win32 calls, and the text hive file they are kept in. wideBytes turns UTF-16
 * text into the raw bytes a string value holds. create and setBytes wrap the create and set calls,
 * and query reads a value back through the two-call size query into a Stored. Each test opens a
 * TempRoot before it touches the registry, and several compare the hive file's exact bytes. The
 * cases cover case-insensitive names, the file format, round trips of unusual data, deletion
 * rules, error codes, missing rights and a damaged file.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/lasterror.h"
#include "platform/locations.h"
#include "platform/registry.h"
#include "platform/winerror.h"
#include "zentrak/testing/TempRoot.h"
#include "zentrak/testing/WithoutRights.h"

namespace {

// The hive lives in the MachineRegistry location; tests read it to check its exact bytes.
std::string hivePath() {
    return platform::locationPath(platform::Location::MachineRegistry) + "/hive.reg";
}

// Copies the UTF-16 code units as raw bytes, two per unit, in host order. withNull adds a two-byte
// terminator, so u"/opt/x" with a null gives 14 bytes.
std::string wideBytes(std::u16string_view text, bool withNull) {
    std::string bytes(reinterpret_cast<const char*>(text.data()), text.size() * 2);
    if (withNull) bytes.append(2, '\0');
    return bytes;
}

// One value as RegQueryValueExW gives it, through the two-call size query.
struct Stored {
    // Result of the last call made; when it is not ERROR_SUCCESS, data stays empty.
    LSTATUS status;
    DWORD type = 0;
    std::string data;
};

// The first call with a null buffer only reports type and size. A failure there, such as
// ERROR_FILE_NOT_FOUND, returns at once. The second call fills a buffer of exactly that size.
Stored query(HKEY key, const WCHAR* name) {
    Stored result{};
    DWORD size = 0;
    result.status = RegQueryValueExW(key, name, nullptr, &result.type, nullptr, &size);
    if (result.status != ERROR_SUCCESS) return result;
    result.data.assign(size, '\0');
    result.status = RegQueryValueExW(key, name, nullptr, &result.type,
                                     reinterpret_cast<BYTE*>(result.data.data()), &size);
    return result;
}

// EXPECT rather than ASSERT records a failure but keeps the test running, with key left null.
HKEY create(const WCHAR* path, DWORD* disposition = nullptr, REGSAM access = KEY_ALL_ACCESS) {
    HKEY key = nullptr;
    const LSTATUS status = RegCreateKeyExW(HKEY_LOCAL_MACHINE, path, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                           access, nullptr, &key, disposition);
    EXPECT_EQ(status, ERROR_SUCCESS);
    return key;
}

LSTATUS setBytes(HKEY key, const WCHAR* name, DWORD type, const std::string& data) {
    return RegSetValueExW(key, name, 0, type, reinterpret_cast<const BYTE*>(data.data()),
                          static_cast<DWORD>(data.size()));
}

}  // namespace

TEST(Registry, CreatesNestedKeysOnceAndKeepsValuesAsWritten) {
    zentrak::testing::TempRoot root;
    DWORD disposition = 0;
    HKEY key = create(u"SOFTWARE\\Vendor\\Product", &disposition);
    EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
    const DWORD number = 24;
    ASSERT_EQ(RegSetValueExW(key, u"Type", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), 4),
              ERROR_SUCCESS);
    ASSERT_EQ(setBytes(key, u"Path", REG_SZ, wideBytes(u"/opt/x", true)), ERROR_SUCCESS);
    ASSERT_EQ(RegCloseKey(key), ERROR_SUCCESS);

    // The path differs only in letter case, so the existing key opens; value names like "PATH" are
    // matched without case too.
    HKEY again = create(u"software\\VENDOR\\product", &disposition);
    EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
    const Stored path = query(again, u"PATH");
    ASSERT_EQ(path.status, ERROR_SUCCESS);
    EXPECT_EQ(path.type, REG_SZ);
    EXPECT_EQ(path.data, wideBytes(u"/opt/x", true));
    const Stored type = query(again, u"Type");
    EXPECT_EQ(type.type, REG_DWORD);
    // 24 is 0x18, stored as four little-endian bytes.
    EXPECT_EQ(type.data, std::string("\x18\0\0\0", 4));

    // A 2-byte buffer is too small. The call returns ERROR_MORE_DATA and sets small to the 14
    // bytes needed: six characters plus the terminator, two bytes each.
    DWORD small = 2;
    BYTE buffer[2];
    EXPECT_EQ(RegQueryValueExW(again, u"Path", nullptr, nullptr, buffer, &small),
              static_cast<LSTATUS>(ERROR_MORE_DATA));
    EXPECT_EQ(small, 14u);
    EXPECT_EQ(query(again, u"Missing").status, static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND));
    RegCloseKey(again);
}

// The parent SOFTWARE gets its own section because the nested create made it. Values are listed in
// name order, not write order. Strings escape backslashes and quotes, a multi-string is written as
// a quoted list, and a DWORD is written as eight hex digits.
TEST(Registry, WritesTheDocumentedFileForm) {
    zentrak::testing::TempRoot root;
    HKEY key = create(u"SOFTWARE\\A b");
    const DWORD number = 0x1a;
    RegSetValueExW(key, u"Type", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), 4);
    setBytes(key, u"Image Path", REG_SZ, wideBytes(u"C:\\x \"y\"", true));
    setBytes(key, u"List", REG_MULTI_SZ, wideBytes(std::u16string(u"a\0b\0", 4), true));
    // A REG_SZ without a terminating null cannot use the sz form, so it is written as hex(1)
    // bytes.
    setBytes(key, u"Raw", REG_SZ, wideBytes(u"no null", false));
    RegCloseKey(key);
    EXPECT_EQ(platform::readFile(hivePath()).value_or(""),
              "; Zentrak registry hive, format 1\n"
              "\n[SOFTWARE]\n"
              "\n[SOFTWARE\\A b]\n"
              "\"Image Path\"=sz:\"C:\\\\x \\\"y\\\"\"\n"
              "\"List\"=multi_sz:\"a\",\"b\"\n"
              "\"Raw\"=hex(1):6e,00,6f,00,20,00,6e,00,75,00,6c,00,6c,00\n"
              "\"Type\"=dword:0000001a\n");
}

TEST(Registry, ReadsBackEveryKindOfDataUnchanged) {
    zentrak::testing::TempRoot root;
    HKEY key = create(u"K");
    // The name holds a tab, quotes, a backslash, a lone high surrogate and an astral character, to
    // test that names survive the file's escaping. The appended digit makes each of the eight
    // names distinct.
    const std::u16string oddName = std::u16string(u"tab\there \"q\" \\ ") + char16_t(0xD800) + u"\U0001F600";
    // Edge cases that must come back byte for byte with their type: empty strings, a lone null, a
    // multi-string with an empty element, a DWORD of three bytes, empty binary data and an unknown
    // type number.
    const std::vector<std::pair<DWORD, std::string>> cases = {
        {REG_SZ, wideBytes(u"ação", true)},
        {REG_SZ, wideBytes(u"", true)},
        {REG_SZ, std::string("\0", 1)},
        {REG_MULTI_SZ, wideBytes(u"", true)},
        {REG_MULTI_SZ, wideBytes(std::u16string(u"a\0\0b\0", 5), true)},
        {REG_DWORD, std::string("\1\2\3", 3)},
        {REG_BINARY, std::string()},
        {0xFFFFFFFFu, std::string("\xff\0", 2)},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const std::u16string name = oddName + char16_t(u'0' + i);
        ASSERT_EQ(setBytes(key, name.c_str(), cases[i].first, cases[i].second), ERROR_SUCCESS);
    }
    for (size_t i = 0; i < cases.size(); ++i) {
        const std::u16string name = oddName + char16_t(u'0' + i);
        const Stored value = query(key, name.c_str());
        ASSERT_EQ(value.status, ERROR_SUCCESS) << i;
        EXPECT_EQ(value.type, cases[i].first) << i;
        EXPECT_EQ(value.data, cases[i].second) << i;
    }
    RegCloseKey(key);
}

// A key with a subkey cannot be deleted: ERROR_ACCESS_DENIED.
TEST(Registry, DeletesOnlyKeysWithoutSubkeys) {
    zentrak::testing::TempRoot root;
    RegCloseKey(create(u"P\\Child"));
    HKEY parent = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"P", 0, KEY_ALL_ACCESS, &parent), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"P"), static_cast<LSTATUS>(ERROR_ACCESS_DENIED));
    HKEY child = nullptr;
    // The child is opened by a lowercase name and stays open while it is deleted.
    ASSERT_EQ(RegOpenKeyExW(parent, u"child", 0, KEY_ALL_ACCESS, &child), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteKeyW(parent, u"Child"), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteKeyW(parent, u"Child"), static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND));
    // Writing through a handle to a deleted key fails with ERROR_KEY_DELETED.
    EXPECT_EQ(setBytes(child, u"v", REG_BINARY, "x"), static_cast<LSTATUS>(ERROR_KEY_DELETED));
    HKEY gone = nullptr;
    EXPECT_EQ(RegOpenKeyExW(parent, u"Child", 0, KEY_READ, &gone),
              static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND));
    // A failing registry call also sets the thread's last error to its status.
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    RegCloseKey(child);
    RegCloseKey(parent);
}

TEST(Registry, RefusesBadHandlesPathsAndRights) {
    zentrak::testing::TempRoot root;
    HKEY key = nullptr;
    // A leading separator and an empty path element (two backslashes) are both ERROR_BAD_PATHNAME.
    EXPECT_EQ(
        RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"\\Lead", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
        static_cast<LSTATUS>(ERROR_BAD_PATHNAME));
    EXPECT_EQ(
        RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"A\\\\B", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
        static_cast<LSTATUS>(ERROR_BAD_PATHNAME));
    // A handle value never returned by the registry is rejected.
    EXPECT_EQ(RegCloseKey(reinterpret_cast<HKEY>(0x1234)), static_cast<LSTATUS>(ERROR_INVALID_HANDLE));
    HKEY readOnly = create(u"R", nullptr, KEY_READ);
    EXPECT_EQ(setBytes(readOnly, u"v", REG_BINARY, "x"), static_cast<LSTATUS>(ERROR_ACCESS_DENIED));
    RegCloseKey(readOnly);
}

// The lambda's results are joined into one text: 5 is ERROR_ACCESS_DENIED, 0 is ERROR_SUCCESS, and
// the final 1 is the byte size of the value read.
TEST(Registry, UserWithoutRightsMayReadButNotChange) {
    zentrak::testing::TempRoot root;
    HKEY key = create(u"SOFTWARE\\Present");
    setBytes(key, u"v", REG_BINARY, "x");
    RegCloseKey(key);
    const std::string hive = platform::readFile(hivePath()).value_or("");

    // Creating, opening for write, deleting and setting must all be denied, even for a key that
    // already exists. Opening with KEY_READ must succeed.
    const std::string outcome = zentrak::testing::runWithoutMachineRights([] {
        std::string result;
        HKEY opened = nullptr;
        result += std::to_string(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\New", 0, nullptr, 0,
                                                 KEY_ALL_ACCESS, nullptr, &opened, nullptr)) +
                  " ";
        result += std::to_string(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Present", 0, nullptr, 0,
                                                 KEY_ALL_ACCESS, nullptr, &opened, nullptr)) +
                  " ";
        result += std::to_string(
                      RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Present", 0, KEY_ALL_ACCESS, &opened)) +
                  " ";
        result += std::to_string(RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Present")) + " ";
        result += std::to_string(RegSetValueExW(HKEY_LOCAL_MACHINE, u"v", 0, REG_BINARY,
                                                reinterpret_cast<const BYTE*>("x"), 1)) +
                  " ";
        const LSTATUS read = RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Present", 0, KEY_READ, &opened);
        result += std::to_string(read) + " ";
        if (read == ERROR_SUCCESS) {
            result += std::to_string(query(opened, u"v").data.size());
            RegCloseKey(opened);
        }
        return result;
    });
    EXPECT_EQ(outcome, "5 5 5 5 5 0 1");
    // The hive file must be byte for byte what it was before the denied calls.
    EXPECT_EQ(platform::readFile(hivePath()).value_or(""), hive);
}

// The line that is not a value makes the file unreadable.
TEST(Registry, DamagedFileIsReportedAndNeverOverwritten) {
    zentrak::testing::TempRoot root;
    platform::makeFolders(platform::locationPath(platform::Location::MachineRegistry));
    const std::string damaged = "; Zentrak registry hive, format 1\n[K]\nnot a value\n";
    platform::writeFileAtomically(hivePath(), damaged);
    HKEY key = nullptr;
    // Open and create both report ERROR_BADDB instead of starting an empty hive.
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"K", 0, KEY_READ, &key), static_cast<LSTATUS>(ERROR_BADDB));
    EXPECT_EQ(
        RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Other", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
        static_cast<LSTATUS>(ERROR_BADDB));
    // The damaged file keeps its bytes, so no write replaced it.
    EXPECT_EQ(platform::readFile(hivePath()).value_or(""), damaged);
}
