/*
 * Names the running Windows release by asking the system, newest release first, whether it is at
 * least each version in a fixed table. isWindowsVersionOrGreater builds one such query, and
 * windowsVersionName walks the table and returns the first name whose query holds.
 */
#include "zentrak/model/HostInfo.h"

#include "platform/hostinfo.h"

namespace zentrak::model {

bool isWindowsVersionOrGreater(std::uint16_t major, std::uint16_t minor, std::uint16_t servicePack) {
    OSVERSIONINFOEXW info{};
    info.dwOSVersionInfoSize = sizeof info;
    info.dwMajorVersion = major;
    info.dwMinorVersion = minor;
    info.wServicePackMajor = servicePack;
    // Major, minor and service pack are each set to greater-or-equal; the tests expect a 6.0 SP0
    // host to pass a 5.2 SP0 query, so the major number ranks above the minor one.
    ULONGLONG conditions = VerSetConditionMask(0, VER_MAJORVERSION, VER_GREATER_EQUAL);
    conditions = VerSetConditionMask(conditions, VER_MINORVERSION, VER_GREATER_EQUAL);
    conditions = VerSetConditionMask(conditions, VER_SERVICEPACKMAJOR, VER_GREATER_EQUAL);
    return VerifyVersionInfoW(&info, VER_MAJORVERSION | VER_MINORVERSION | VER_SERVICEPACKMAJOR,
                              conditions) != FALSE;
}

std::u16string windowsVersionName() {
    struct Version {
        std::uint16_t major, minor, servicePack;
        const char16_t* name;
    };
    static constexpr Version versions[] = {
        {10, 0, 0, u"Windows 10"},
        {6, 3, 0, u"Windows 8.1"},
        {6, 2, 0, u"Windows 8"},
        {6, 1, 1, u"Windows 7 - Service Pack 1"},
        {6, 1, 0, u"Windows 7"},
        {6, 0, 2, u"Windows Vista - Service Pack 2"},
        {6, 0, 1, u"Windows Vista - Service Pack 1"},
        {6, 0, 0, u"Windows Vista"},
    };
    // The newest-first order is what picks the right name: a 6.1 SP1 host also passes 6.1 SP0 and
    // every Vista row, and the scan stops at its own row. A host older than every row, such as
    // 5.1, gets the fallback name.
    for (const Version& version : versions) {
        if (isWindowsVersionOrGreater(version.major, version.minor, version.servicePack)) return version.name;
    }
    return u"(Windows Antigo)";
}

}  // namespace zentrak::model
