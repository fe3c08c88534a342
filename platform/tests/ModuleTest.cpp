#include <gtest/gtest.h>
#include <openssl/crypto.h>
#include <unistd.h>

#include <climits>
#include <string>

#include "platform/lasterror.h"
#include "platform/module.h"
#include "platform/text.h"
#include "platform/winerror.h"

namespace {

std::string executable() {
    char buffer[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer);
    return std::string(buffer, static_cast<size_t>(length));
}

std::string fileName(HMODULE module) {
    WCHAR buffer[4096];
    const DWORD length = GetModuleFileNameW(module, buffer, 4096);
    return length ? platform::utf16ToUtf8(std::u16string(buffer, length)) : std::string();
}

}  // namespace

TEST(Module, NamesTheExecutableAndTheLibrariesLoaded) {
    EXPECT_EQ(fileName(nullptr), executable());
    const HMODULE self = platform::moduleContaining(reinterpret_cast<const void*>(&executable));
    ASSERT_NE(self, nullptr);
    EXPECT_EQ(fileName(self), executable());

    const HMODULE libcrypto = platform::moduleContaining(reinterpret_cast<const void*>(&OpenSSL_version));
    ASSERT_NE(libcrypto, nullptr);
    EXPECT_NE(libcrypto, self);
    const std::string path = fileName(libcrypto);
    EXPECT_EQ(path.front(), '/');
    EXPECT_NE(path.find("libcrypto.so"), std::string::npos) << path;
}

TEST(Module, CutsALongPathAndRefusesUnknownHandles) {
    WCHAR buffer[5];
    const HMODULE self = platform::moduleContaining(reinterpret_cast<const void*>(&executable));
    EXPECT_EQ(GetModuleFileNameW(self, buffer, 5), 5u);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(std::u16string(buffer), platform::utf8ToUtf16(executable().substr(0, 4)));

    int local = 0;
    EXPECT_EQ(GetModuleFileNameW(reinterpret_cast<HMODULE>(&local), buffer, 5), 0u);
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
    EXPECT_TRUE(DisableThreadLibraryCalls(self));
}
