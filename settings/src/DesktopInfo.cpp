#include "zentrak/model/DesktopInfo.h"

#include <vector>

#include "platform/hostinfo.h"
#include "platform/text.h"
#include "zentrak/model/HostInfo.h"

namespace zentrak::model {

namespace {

constexpr DWORD bufferCharacters = 1000;
const std::u16string unidentified = u"Não identificado";

// The text a name call writes into a zero-filled buffer, up to its first zero; unidentified when the
// call fails.
template <typename Call>
std::u16string nameFrom(Call call) {
    std::vector<WCHAR> buffer(bufferCharacters, 0);
    DWORD size = bufferCharacters;
    if (!call(buffer.data(), &size)) return unidentified;
    buffer.back() = 0;
    return platform::wideText(buffer.data());
}

}  // namespace

DesktopInfo DesktopInfo::current() {
    DesktopInfo info;
    info.InstallationName = nameFrom(
        [](LPWSTR buffer, LPDWORD size) { return GetComputerNameExW(ComputerNameNetBIOS, buffer, size); });
    info.DomainName = nameFrom(
        [](LPWSTR buffer, LPDWORD size) { return GetComputerNameExW(ComputerNameDnsDomain, buffer, size); });
    info.UserName = nameFrom([](LPWSTR buffer, LPDWORD size) { return GetUserNameW(buffer, size); });
    info.OperatingSystem = windowsVersionName();
    return info;
}

}  // namespace zentrak::model
