/*
 * Answers the host, domain, user name and version queries of the Win32 layer from the POSIX host.
 * A HostSource supplies the raw host name, DNS domain and user name, and each method returns a
 * Win32 error code. The system source can be swapped through setHostSource. The Windows version
 * comes from a value set in code, or else from an environment variable, read again on every call.
 * One fork-safe mutex guards both the version override and the current source. GetComputerNameExW
 * and GetUserNameW turn the source's UTF-8 answers into UTF-16 and follow the Win32 buffer-size
 * protocol.
 */
#include "platform/hostinfo.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <sstream>
#include <vector>

#include "platform/files.h"
#include "platform/forksafe.h"
#include "platform/lasterror.h"
#include "platform/text.h"
#include "platform/winerror.h"

namespace platform {

namespace {

// Folds only ASCII letters, so two names differing only in non-ASCII case are unequal.
bool equalIgnoringCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) {
            return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// The whole name when it has no dot, since find then gives npos and substr takes everything.
std::string firstLabel(const std::string& name) {
    return name.substr(0, name.find('.'));
}

// The domain of the host's fully qualified name in /etc/hosts ("192.0.2.1 desk.example.com desk").
std::string domainFromHostsFile(const std::string& host) {
    // An unreadable or missing hosts file is read as empty, so the domain is then empty.
    std::istringstream in(readFile("/etc/hosts").value_or(""));
    std::string line;
    while (std::getline(in, line)) {
        // Drops a trailing comment before splitting, so a commented-out entry has no fields and is
        // skipped.
        line = line.substr(0, line.find('#'));
        std::istringstream fields(line);
        std::string address;
        if (!(fields >> address)) continue;
        std::vector<std::string> names;
        for (std::string name; fields >> name;) names.push_back(name);
        bool mentionsHost = false;
        for (const auto& name : names)
            mentionsHost = mentionsHost || equalIgnoringCase(firstLabel(name), host);
        if (!mentionsHost) continue;
        // The first dotted name on that line whose first label is the host gives the domain, here
        // "example.com". A name ending in a bare dot is passed over because nothing follows the
        // dot.
        for (const auto& name : names) {
            const auto dot = name.find('.');
            if (dot != std::string::npos && dot + 1 < name.size() &&
                equalIgnoringCase(name.substr(0, dot), host)) {
                return name.substr(dot + 1);
            }
        }
    }
    return {};
}

class SystemHostSource final : public HostSource {
public:
    DWORD hostName(std::string& name) override {
        char buffer[256] = {};
        // One byte short of the buffer is passed, so the zeroed last byte always ends the string
        // even if gethostname truncates without one.
        if (::gethostname(buffer, sizeof buffer - 1) != 0) return errnoToWin32(errno);
        name = buffer;
        return name.empty() ? ERROR_NOT_FOUND : ERROR_SUCCESS;
    }

    DWORD dnsDomain(std::string& domain) override {
        std::string host;
        if (const DWORD error = hostName(host); error != ERROR_SUCCESS) return error;
        const auto dot = host.find('.');
        // A host name that already has a dot carries its own domain, so "desk.example.com" gives
        // "example.com" and the hosts file is not read.
        domain = dot != std::string::npos ? host.substr(dot + 1) : domainFromHostsFile(host);
        while (!domain.empty() && domain.back() == '.') domain.pop_back();
        return ERROR_SUCCESS;
    }

    DWORD userName(std::string& name) override {
        long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
        // sysconf returns -1 when the limit is indeterminate, and a fixed 16384-byte buffer is
        // then used.
        std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
        passwd entry{};
        passwd* found = nullptr;
        const int error = ::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found);
        // getpwuid_r returns its error number instead of setting errno, so that value is mapped. A
        // buffer that is too small surfaces here as an error, with no retry.
        if (error != 0) return errnoToWin32(error);
        // A uid without a passwd entry, or one with an empty name, is reported as
        // ERROR_NONE_MAPPED.
        if (!found || !found->pw_name || !*found->pw_name) return ERROR_NONE_MAPPED;
        name = found->pw_name;
        return ERROR_SUCCESS;
    }
};

// Guards versionOverride and the instance inside currentSource, and every reader and writer of
// either takes it.
ForkSafeMutex settingsMutex;
std::optional<WindowsVersion> versionOverride;

std::shared_ptr<HostSource>& currentSource() {
    // Created on first use and replaced only through setHostSource, under settingsMutex.
    static std::shared_ptr<HostSource> instance = std::make_shared<SystemHostSource>();
    return instance;
}

bool parseNumber(const std::string& text, DWORD limit, DWORD& out) {
    // At most nine digits, so the value stays at or below 999999999 and cannot overflow a 32-bit
    // DWORD before the limit check. Signs, spaces and an empty part are rejected.
    if (text.empty() || text.size() > 9) return false;
    DWORD value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<DWORD>(c - '0');
    }
    if (value > limit) return false;
    out = value;
    return true;
}

// "major.minor" or "major.minor.servicePack"; nothing when malformed.
std::optional<WindowsVersion> versionFromEnvironment() {
    const char* value = std::getenv("ZENTRAK_WINDOWS_VERSION");
    if (!value || !*value) return std::nullopt;
    std::vector<std::string> parts;
    std::istringstream in(value);
    // Splitting "6.1.2" gives three parts. A trailing dot as in "6.1." still gives two, while
    // "6..1" gives an empty middle part that parseNumber rejects.
    for (std::string part; std::getline(in, part, '.');) parts.push_back(part);
    if (parts.size() < 2 || parts.size() > 3) return std::nullopt;
    WindowsVersion version;
    DWORD servicePack = 0;
    if (!parseNumber(parts[0], 0xFFFFFFFFu, version.major) ||
        !parseNumber(parts[1], 0xFFFFFFFFu, version.minor) ||
        (parts.size() == 3 && !parseNumber(parts[2], 0xFFFF, servicePack))) {
        return std::nullopt;
    }
    version.servicePackMajor = static_cast<WORD>(servicePack);
    return version;
}

// Copies text with its zero into buffer when it fits.
bool copyOut(const std::u16string& text, LPWSTR buffer, DWORD capacity) {
    // Fails on a null buffer as well, which lets callers query the needed size. Capacity counts
    // characters, including the terminating zero.
    if (!buffer || capacity < text.size() + 1) return false;
    std::memcpy(buffer, text.c_str(), (text.size() + 1) * sizeof(WCHAR));
    return true;
}

}  // namespace

WindowsVersion windowsVersion() {
    {
        std::lock_guard<ForkSafeMutex> lock(settingsMutex);
        // A value set in code wins over the environment. The lock is released before the
        // environment is parsed.
        if (versionOverride) return *versionOverride;
    }
    // Malformed or absent environment text falls back to a default-constructed WindowsVersion.
    return versionFromEnvironment().value_or(WindowsVersion{});
}

void setWindowsVersion(DWORD major, DWORD minor, WORD servicePack) {
    std::lock_guard<ForkSafeMutex> lock(settingsMutex);
    versionOverride = WindowsVersion{major, minor, servicePack};
}

void clearWindowsVersion() {
    std::lock_guard<ForkSafeMutex> lock(settingsMutex);
    versionOverride.reset();
}

std::shared_ptr<HostSource> hostSource() {
    std::lock_guard<ForkSafeMutex> lock(settingsMutex);
    // Returns a copy of the shared pointer, so a caller keeps its source alive even if
    // setHostSource replaces it meanwhile.
    return currentSource();
}

void setHostSource(std::shared_ptr<HostSource> replacement) {
    std::lock_guard<ForkSafeMutex> lock(settingsMutex);
    // A null replacement restores a fresh system source, so hostSource never returns null.
    currentSource() = replacement ? std::move(replacement) : std::make_shared<SystemHostSource>();
}

}  // namespace platform

BOOL GetComputerNameExW(COMPUTER_NAME_FORMAT format, LPWSTR buffer, LPDWORD size) {
    if (!size || format < ComputerNameNetBIOS || format >= ComputerNameMax) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const auto source = platform::hostSource();
    std::string host;
    std::string domain;
    if (DWORD error = source->hostName(host); error != ERROR_SUCCESS) {
        SetLastError(error);
        return FALSE;
    }
    // Only the domain and fully qualified formats need the domain, so the four name-only formats
    // work even when domain lookup would fail.
    const bool needsDomain = format != ComputerNameNetBIOS && format != ComputerNamePhysicalNetBIOS &&
                             format != ComputerNameDnsHostname && format != ComputerNamePhysicalDnsHostname;
    if (needsDomain) {
        if (DWORD error = source->dnsDomain(domain); error != ERROR_SUCCESS) {
            SetLastError(error);
            return FALSE;
        }
    }
    // Any domain part of the host name is cut off, leaving just the first label for every format.
    const std::string label = host.substr(0, host.find('.'));
    std::u16string name;
    try {
        switch (format) {
            case ComputerNameNetBIOS:
            case ComputerNamePhysicalNetBIOS:
                name = platform::utf8ToUtf16(label);
                for (auto& c : name) {
                    // NetBIOS names are upper-cased for ASCII letters only and cut to
                    // MAX_COMPUTERNAME_LENGTH characters.
                    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
                }
                if (name.size() > MAX_COMPUTERNAME_LENGTH) name.resize(MAX_COMPUTERNAME_LENGTH);
                break;
            case ComputerNameDnsHostname:
            case ComputerNamePhysicalDnsHostname:
                name = platform::utf8ToUtf16(label);
                break;
            case ComputerNameDnsDomain:
            case ComputerNamePhysicalDnsDomain:
                name = platform::utf8ToUtf16(domain);
                break;
            default:
                // The fully qualified forms join label and domain, so "desk" and "example.com"
                // give "desk.example.com", and the bare label is used when the domain is empty.
                name = platform::utf8ToUtf16(domain.empty() ? label : label + "." + domain);
                break;
        }
    } catch (const std::exception&) {
        // A conversion that throws, such as on malformed UTF-8 from the source, is reported as
        // invalid data.
        SetLastError(ERROR_INVALID_DATA);
        return FALSE;
    }
    // On failure *size becomes the needed length including the zero. On success it is the length
    // without the zero.
    if (!platform::copyOut(name, buffer, *size)) {
        *size = static_cast<DWORD>(name.size() + 1);
        SetLastError(ERROR_MORE_DATA);
        return FALSE;
    }
    *size = static_cast<DWORD>(name.size());
    return TRUE;
}

BOOL GetUserNameW(LPWSTR buffer, LPDWORD size) {
    if (!size) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::string user;
    if (DWORD error = platform::hostSource()->userName(user); error != ERROR_SUCCESS) {
        SetLastError(error);
        return FALSE;
    }
    std::u16string name;
    try {
        name = platform::utf8ToUtf16(user);
    } catch (const std::exception&) {
        SetLastError(ERROR_NONE_MAPPED);
        return FALSE;
    }
    // Unlike GetComputerNameExW, success reports the length including the terminating zero. A
    // short buffer gives ERROR_INSUFFICIENT_BUFFER.
    if (!platform::copyOut(name, buffer, *size)) {
        *size = static_cast<DWORD>(name.size() + 1);
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    *size = static_cast<DWORD>(name.size() + 1);
    return TRUE;
}

ULONGLONG VerSetConditionMask(ULONGLONG conditionMask, DWORD typeMask, BYTE condition) {
    // Each of the low eight type bits owns a three-bit condition slot at 3 × its bit index. Type
    // value 2 (bit 1) writes bits 3 to 5, and an earlier condition in that slot is replaced.
    for (unsigned bit = 0; bit < 8; ++bit) {
        if (!(typeMask & (1u << bit))) continue;
        const unsigned shift = 3 * bit;
        conditionMask &= ~(ULONGLONG{7} << shift);
        conditionMask |= ULONGLONG{static_cast<BYTE>(condition & 7)} << shift;
    }
    return conditionMask;
}

BOOL VerifyVersionInfoW(OSVERSIONINFOEXW* info, DWORD typeMask, DWORDLONG conditionMask) {
    // The size field must match exactly, so a caller passing the shorter OSVERSIONINFOW layout is
    // refused.
    if (!info || info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOEXW)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    constexpr DWORD versionFields =
        VER_MAJORVERSION | VER_MINORVERSION | VER_SERVICEPACKMAJOR | VER_SERVICEPACKMINOR;
    if (typeMask == 0) {
        SetLastError(ERROR_BAD_ARGUMENTS);
        return FALSE;
    }
    // Only the four version fields are supported, and any other type bit fails the whole call.
    if (typeMask & ~versionFields) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    const platform::WindowsVersion running = platform::windowsVersion();
    // The fields in the order they are compared.
    struct Field {
        DWORD bit;
        DWORD wanted;
        DWORD actual;
    };
    const Field fields[] = {
        {VER_MAJORVERSION, info->dwMajorVersion, running.major},
        {VER_MINORVERSION, info->dwMinorVersion, running.minor},
        {VER_SERVICEPACKMAJOR, info->wServicePackMajor, running.servicePackMajor},
        {VER_SERVICEPACKMINOR, info->wServicePackMinor, 0},
    };
    BYTE condition = 0;
    // The fields are compared like a dotted version: running 6.2 against wanted 6.1 differs first
    // at the minor field, so order is 1.
    int order = 0;  // actual compared with wanted: -1, 0 or 1 at the first field that differs
    for (const Field& field : fields) {
        if (!(typeMask & field.bit)) continue;
        unsigned shift = 0;
        while ((1u << shift) != field.bit) ++shift;
        const BYTE fieldCondition = static_cast<BYTE>((conditionMask >> (3 * shift)) & 7);
        // Every selected field must carry a condition from VER_EQUAL up to VER_LESS_EQUAL, or the
        // call fails with ERROR_BAD_ARGUMENTS.
        if (fieldCondition == 0 || fieldCondition > VER_LESS_EQUAL) {
            SetLastError(ERROR_BAD_ARGUMENTS);
            return FALSE;
        }
        // Only the condition of the first selected field decides the comparison, and those of
        // later fields are merely validated.
        if (condition == 0) condition = fieldCondition;
        if (order == 0 && field.actual != field.wanted) order = field.actual > field.wanted ? 1 : -1;
    }
    bool holds = false;
    switch (condition) {
        case VER_EQUAL:
            holds = order == 0;
            break;
        case VER_GREATER:
            holds = order > 0;
            break;
        case VER_GREATER_EQUAL:
            holds = order >= 0;
            break;
        case VER_LESS:
            holds = order < 0;
            break;
        case VER_LESS_EQUAL:
            holds = order <= 0;
            break;
    }
    // A comparison that does not hold reports ERROR_OLD_WIN_VERSION whatever the condition was.
    if (!holds) {
        SetLastError(ERROR_OLD_WIN_VERSION);
        return FALSE;
    }
    return TRUE;
}
