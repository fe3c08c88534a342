#pragma once
// Host information: the computer's names, the user's name and the Windows version test.
// The names come from the host (hostname, /etc/hosts, the password database) through a replaceable
// source. The Windows version is a setting of the layer: setWindowsVersion, else the environment
// variable ZENTRAK_WINDOWS_VERSION ("major.minor" or "major.minor.servicePack"), else Windows 10.
#include <memory>
#include <string>

#include "platform/wintypes.h"

using DWORDLONG = ULONGLONG;

enum COMPUTER_NAME_FORMAT {
    ComputerNameNetBIOS = 0,
    ComputerNameDnsHostname = 1,
    ComputerNameDnsDomain = 2,
    ComputerNameDnsFullyQualified = 3,
    ComputerNamePhysicalNetBIOS = 4,
    ComputerNamePhysicalDnsHostname = 5,
    ComputerNamePhysicalDnsDomain = 6,
    ComputerNamePhysicalDnsFullyQualified = 7,
    ComputerNameMax = 8,
};

constexpr DWORD MAX_COMPUTERNAME_LENGTH = 15;

// Writes the name with its terminating zero; *size (in characters) holds the capacity on entry and
// the length without the zero on success. A buffer too small: FALSE, ERROR_MORE_DATA and *size the
// capacity needed with the zero. The NetBIOS name is the host name's first label in capitals, at most
// 15 characters; a computer without a DNS domain has an empty one.
BOOL GetComputerNameExW(COMPUTER_NAME_FORMAT format, LPWSTR buffer, LPDWORD size);

// The name of the user that runs the process. *size counts the terminating zero on success; a buffer
// too small: FALSE, ERROR_INSUFFICIENT_BUFFER and *size the capacity needed.
BOOL GetUserNameW(LPWSTR buffer, LPDWORD size);

struct OSVERSIONINFOEXW {
    DWORD dwOSVersionInfoSize;
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
    DWORD dwBuildNumber;
    DWORD dwPlatformId;
    WCHAR szCSDVersion[128];
    WORD wServicePackMajor;
    WORD wServicePackMinor;
    WORD wSuiteMask;
    BYTE wProductType;
    BYTE wReserved;
};

constexpr DWORD VER_MINORVERSION = 0x0000001;
constexpr DWORD VER_MAJORVERSION = 0x0000002;
constexpr DWORD VER_BUILDNUMBER = 0x0000004;
constexpr DWORD VER_PLATFORMID = 0x0000008;
constexpr DWORD VER_SERVICEPACKMINOR = 0x0000010;
constexpr DWORD VER_SERVICEPACKMAJOR = 0x0000020;
constexpr DWORD VER_SUITENAME = 0x0000040;
constexpr DWORD VER_PRODUCT_TYPE = 0x0000080;

constexpr BYTE VER_EQUAL = 1;
constexpr BYTE VER_GREATER = 2;
constexpr BYTE VER_GREATER_EQUAL = 3;
constexpr BYTE VER_LESS = 4;
constexpr BYTE VER_LESS_EQUAL = 5;
constexpr BYTE VER_AND = 6;
constexpr BYTE VER_OR = 7;

// Stores the condition (3 bits) for each field named in typeMask.
ULONGLONG VerSetConditionMask(ULONGLONG conditionMask, DWORD typeMask, BYTE condition);

// Compares the layer's Windows version with info. The major version, minor version and service-pack
// major and minor versions named in typeMask are compared together, in that order, with the condition
// of the first of them (so 10.0 SP0 is greater than 6.1 SP1). TRUE when the condition holds; FALSE
// with ERROR_OLD_WIN_VERSION when it does not, ERROR_BAD_ARGUMENTS for a missing condition,
// ERROR_INVALID_PARAMETER for a bad record and ERROR_NOT_SUPPORTED for other fields.
BOOL VerifyVersionInfoW(OSVERSIONINFOEXW* info, DWORD typeMask, DWORDLONG conditionMask);

namespace platform {

struct WindowsVersion {
    DWORD major = 10;
    DWORD minor = 0;
    WORD servicePackMajor = 0;
};

// The version VerifyVersionInfoW compares with.
WindowsVersion windowsVersion();

// Sets the version for this process; clearWindowsVersion returns to ZENTRAK_WINDOWS_VERSION or the
// default.
void setWindowsVersion(DWORD major, DWORD minor, WORD servicePack);
void clearWindowsVersion();

// Where the names come from. Each function gives ERROR_SUCCESS and the name (UTF-8), or an error code.
class HostSource {
public:
    virtual ~HostSource() = default;
    // The host name, possibly with its domain ("desk" or "desk.example.com").
    virtual DWORD hostName(std::string& name) = 0;
    // The DNS domain; empty when the host has none.
    virtual DWORD dnsDomain(std::string& domain) = 0;
    virtual DWORD userName(std::string& name) = 0;
};

// The source in use (the host unless one was installed).
std::shared_ptr<HostSource> hostSource();

// Installs a source; null restores the host.
void setHostSource(std::shared_ptr<HostSource> replacement);

}  // namespace platform
