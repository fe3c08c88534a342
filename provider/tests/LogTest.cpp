/*
 * Checks the provider's log. formatLogLine renders a local time and a message as "DD/MM/YYYY
 * HH:MM:SS - message\r\n", and writeLog joins its arguments with one blank and appends such a line
 * to the file at logFilePath. The helpers read that file back, and each test or case opens its own
 * TempRoot so it sees only its own lines. A fake clock pins the timestamp, and a blocked path
 * shows that a lost line leaves the caller's last error untouched.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <string>

#include "platform/files.h"
#include "platform/lasterror.h"
#include "platform/winerror.h"
#include "zentrak/provider/Log.h"
#include "zentrak/testing/FakeClock.h"
#include "zentrak/testing/TempRoot.h"

using zentrak::provider::writeLog;

namespace {

std::string logText() {
    return platform::readFile(zentrak::provider::logFilePath()).value_or("");
}

// The message part of the only line in the log.
std::string loggedMessage() {
    const std::string text = logText();
    const auto separator = text.find(" - ");
    if (separator == std::string::npos || text.size() < 2) return "<no line>";
    // Skips the three-character " - " and drops the trailing CR LF. For "05/03/2024 09:07:41 -
    // x\r\n" the separator is at 19 and the size is 25, so it takes 25 - 19 - 5 = 1 character from
    // position 22, giving "x".
    return text.substr(separator + 3, text.size() - separator - 5);
}

std::tm localTime(int year, int month, int day, int hour, int minute, int second) {
    std::tm time{};
    // std::tm counts years from 1900 and months from 0, so 2024 and 3 become 124 and 2. Fields not
    // set stay 0.
    time.tm_year = year - 1900;
    time.tm_mon = month - 1;
    time.tm_mday = day;
    time.tm_hour = hour;
    time.tm_min = minute;
    time.tm_sec = second;
    return time;
}

}  // namespace

TEST(ProviderLog, LineFormatHasZeroFilledDateAndTimeAndCrLf) {
    using zentrak::provider::formatLogLine;
    EXPECT_EQ(formatLogLine(localTime(2024, 3, 5, 9, 7, 41), "CPAcquireContext"),
              "05/03/2024 09:07:41 - CPAcquireContext\r\n");
    EXPECT_EQ(formatLogLine(localTime(2025, 1, 1, 0, 0, 5), "x"), "01/01/2025 00:00:05 - x\r\n");
    // The year is zero-filled to four digits, and an empty message still gets the separator.
    EXPECT_EQ(formatLogLine(localTime(999, 12, 31, 23, 59, 59), ""), "31/12/0999 23:59:59 - \r\n");
}

TEST(ProviderLog, ArgumentsAreJoinedByOneBlank) {
    struct Case {
        void (*write)();
        const char* message;
    };
    // Numbers print as signed decimals of their own type, so 0x80070005 as an HRESULT appears as
    // -2147024891, while an unsigned long keeps 4294967295. A piece that already ends in a blank
    // still gets another, giving two.
    const Case cases[] = {
        {[] { writeLog("DllRegisterServer"); }, "DllRegisterServer"},
        {[] { writeLog("DllRegisterServer", static_cast<HRESULT>(0)); }, "DllRegisterServer 0"},
        {[] { writeLog("DllRegisterServer", static_cast<HRESULT>(0x80070005u)); },
         "DllRegisterServer -2147024891"},
        {[] { writeLog("BCryptRegisterProvider falhou (", static_cast<NTSTATUS>(0xC0000022u), ")"); },
         "BCryptRegisterProvider falhou ( -1073741790 )"},
        {[] {
             writeLog("ZentrakCSPSignHash", "Retornando status: ", static_cast<int32_t>(NTE_NOT_SUPPORTED));
         },
         "ZentrakCSPSignHash Retornando status:  -2146893783"},
        {[] { writeLog("ZentrakCSPSignHash", "*** Exce\xe7\xe3o: ", std::string("falhou")); },
         "ZentrakCSPSignHash *** Exce\xe7\xe3o:  falhou"},
        {[] { writeLog("C_GetSlotList", 4294967295ul); }, "C_GetSlotList 4294967295"},
    };
    for (const auto& c : cases) {
        // A fresh root per case keeps the log to one line, which loggedMessage needs.
        zentrak::testing::TempRoot root;
        c.write();
        EXPECT_EQ(loggedMessage(), c.message);
    }
}

TEST(ProviderLog, FirstLineCreatesAnOwnerOnlyFileAndLaterLinesAppend) {
    zentrak::testing::TempRoot root;
    zentrak::testing::FakeClockScope fake;
    std::tm target = localTime(2026, 1, 1, 0, 0, 5);
    // -1 lets mktime decide whether daylight saving applies to the target time.
    target.tm_isdst = -1;
    const auto wanted = std::chrono::system_clock::from_time_t(std::mktime(&target));
    // Moves the fake clock forward by the gap to the target local time, so both lines carry
    // exactly that timestamp.
    fake.clock().advance(
        std::chrono::duration_cast<std::chrono::milliseconds>(wanted - fake.clock().systemNow()));

    writeLog("DLL_PROCESS_ATTACH");
    struct stat info {};
    ASSERT_EQ(::stat(zentrak::provider::logFilePath().c_str(), &info), 0);
    // Only the owner may read and write the new file.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    writeLog("registerCSPProvider");
    EXPECT_EQ(logText(),
              "01/01/2026 00:00:05 - DLL_PROCESS_ATTACH\r\n"
              "01/01/2026 00:00:05 - registerCSPProvider\r\n");
}

TEST(ProviderLog, AnUnwritableDriveRootLosesTheLineQuietly) {
    zentrak::testing::TempRoot root;
    // A regular file named "C" sits where the log's folder would have to be, so the write cannot
    // succeed.
    platform::writeFileAtomically(root / "C", "not a folder");
    // Set beforehand to show that writeLog leaves the caller's last error as it was, despite its
    // own failing calls.
    SetLastError(ERROR_MOD_NOT_FOUND);
    writeLog("GetModuleFileName falhou");
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
    EXPECT_EQ(platform::readFile(root / "C").value_or(""), "not a folder");
}
