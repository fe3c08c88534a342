#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "platform/text.h"
#include "zentrak/provider/KeyRefWithPrompt.h"

namespace zentrak::provider {

std::u16string hostApplicationFileVersion() {
    // Linux programs carry no file version; the phone shows the program's file name instead.
    char path[4096];
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0)
        throw std::system_error(errno ? errno : ENOENT, std::system_category(),
                                "SHCreateItemFromParsingName() failed");
    std::string name(path, static_cast<size_t>(length));
    name = name.substr(name.find_last_of('/') + 1);
    if (name.empty())
        throw std::system_error(ENOENT, std::system_category(), "IShellItem2::GetString() failed");
    return platform::utf8ToUtf16(name);
}

}  // namespace zentrak::provider
