/*
 * Exercises provider registration through the platform registry and BCrypt calls.
 * dllRegisterServer writes the CryptoAPI provider key and registers the key storage provider,
 * undoing its work on failure. unregisterProviders, dllUnregisterServer and
 * verifyProvidersInstalled remove or report on both parts. The fixture points the module handle at
 * the test executable, so the registered image path is that executable's own path. Tests read back
 * registry values, enumerate registered providers, and parse the log to check the order of steps,
 * while runWithoutMachineRights drives the access-denied paths.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <sstream>
#include <string>
#include <vector>

#include "platform/bcrypt.h"
#include "platform/files.h"
#include "platform/module.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "platform/winerror.h"
#include "zentrak/provider/Log.h"
#include "zentrak/provider/Module.h"
#include "zentrak/provider/Registration.h"
#include "zentrak/testing/TempRoot.h"
#include "zentrak/testing/WithoutRights.h"

namespace provider = zentrak::provider;

namespace {

std::string executable() {
    char buffer[PATH_MAX];
    // readlink adds no terminating NUL, so the string is built from the returned length.
    const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer);
    return std::string(buffer, static_cast<size_t>(length));
}

// The messages of the log's lines, in order.
std::vector<std::string> logMessages() {
    std::vector<std::string> messages;
    std::istringstream in(platform::readFile(provider::logFilePath()).value_or(""));
    for (std::string line; std::getline(in, line);) {
        // Searched before the trailing CR is removed. A line without " - " becomes "<bad line>",
        // so the message count still matches the line count.
        const auto separator = line.find(" - ");
        if (!line.empty() && line.back() == '\r') line.pop_back();
        messages.push_back(separator == std::string::npos ? "<bad line>" : line.substr(separator + 3));
    }
    return messages;
}

std::vector<std::u16string> registeredProviders() {
    ULONG size = 0;
    PCRYPT_PROVIDERS list = nullptr;
    std::vector<std::u16string> names;
    // An enumeration failure gives the same empty list as having no registered providers.
    if (BCryptEnumRegisteredProviders(&size, &list) != STATUS_SUCCESS) return names;
    // Names are copied out before BCryptFreeBuffer releases the list they point into.
    for (ULONG i = 0; i < list->cProviders; ++i) names.emplace_back(list->rgpszProviders[i]);
    BCryptFreeBuffer(list);
    return names;
}

struct Value {
    LSTATUS status = -1;
    DWORD type = 0;
    std::string data;
};

Value providerValue(const WCHAR* name) {
    Value value;
    HKEY key = nullptr;
    value.status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, provider::kProviderKey, 0, KEY_READ, &key);
    if (value.status != ERROR_SUCCESS) return value;
    DWORD size = 0;
    // The first call, with a null buffer, only reports the size. The buffer is sized to it, and
    // the second call fills it.
    value.status = RegQueryValueExW(key, name, nullptr, &value.type, nullptr, &size);
    value.data.assign(size, '\0');
    if (value.status == ERROR_SUCCESS) {
        value.status = RegQueryValueExW(key, name, nullptr, &value.type,
                                        reinterpret_cast<BYTE*>(value.data.data()), &size);
    }
    RegCloseKey(key);
    return value;
}

std::string dword(DWORD value) {
    // The four raw bytes of a DWORD in host order, the form REG_DWORD data comes back in.
    return std::string(reinterpret_cast<const char*>(&value), 4);
}

std::string hex(HRESULT result) {
    std::ostringstream out;
    // Casting to uint32_t prints a negative HRESULT as eight hex digits, such as 80070005.
    out << std::hex << static_cast<uint32_t>(result);
    return out.str();
}

class Registration : public ::testing::Test {
protected:
    void SetUp() override {
        // The address of executable() lies in the test binary, so the module handle, and with it
        // the registered image path, is that binary.
        provider::setModuleHandle(platform::moduleContaining(reinterpret_cast<const void*>(&executable)));
    }
    // Cleared so no later test inherits this handle.
    void TearDown() override { provider::setModuleHandle(nullptr); }

    zentrak::testing::TempRoot root_;
};

}  // namespace

TEST(RegistrationCodes, Win32StatusBecomesAnHresult) {
    EXPECT_EQ(provider::hresultFromStatus(0), S_OK);
    // A Win32 code gets the 0x8007 prefix: 5 becomes 0x80070005, and 0x12345 keeps only its low 16
    // bits, 0x2345. A value that already is a negative HRESULT passes through unchanged.
    EXPECT_EQ(provider::hresultFromStatus(5), static_cast<HRESULT>(0x80070005u));
    EXPECT_EQ(provider::hresultFromStatus(0x12345), static_cast<HRESULT>(0x80072345u));
    EXPECT_EQ(provider::hresultFromStatus(static_cast<LONG>(0x80090029u)), static_cast<HRESULT>(0x80090029u));
}

TEST_F(Registration, RegisteringTwiceLeavesOneRegistration) {
    ASSERT_EQ(provider::dllRegisterServer(), S_OK);
    ASSERT_EQ(provider::dllRegisterServer(), S_OK);

    const Value image = providerValue(u"Image Path");
    ASSERT_EQ(image.status, ERROR_SUCCESS);
    EXPECT_EQ(image.type, REG_SZ);
    const std::u16string path = platform::utf8ToUtf16(executable());
    // Byte count of the UTF-16 path plus its terminating NUL: n characters give (n + 1) * 2 bytes.
    EXPECT_EQ(image.data.size(), (path.size() + 1) * 2);
    EXPECT_EQ(image.data, std::string(reinterpret_cast<const char*>(path.c_str()), (path.size() + 1) * 2));
    const Value type = providerValue(u"Type");
    EXPECT_EQ(type.type, REG_DWORD);
    EXPECT_EQ(type.data, dword(24));
    const Value sigInFile = providerValue(u"SigInFile");
    EXPECT_EQ(sigInFile.type, REG_DWORD);
    EXPECT_EQ(sigInFile.data, dword(0));

    // Two registrations still leave a single provider name.
    EXPECT_EQ(registeredProviders(), std::vector<std::u16string>{provider::kProviderName});
    EXPECT_EQ(provider::verifyProvidersInstalled(), 1);
    // One entry in the key storage context: removing it once empties it.
    EXPECT_EQ(BCryptRemoveContextFunctionProvider(CRYPT_LOCAL, nullptr, NCRYPT_KEY_STORAGE_INTERFACE,
                                                  u"KEY_STORAGE", provider::kProviderName),
              STATUS_SUCCESS);
    // The second removal finds nothing, proving the double registration added only one entry.
    EXPECT_EQ(BCryptRemoveContextFunctionProvider(CRYPT_LOCAL, nullptr, NCRYPT_KEY_STORAGE_INTERFACE,
                                                  u"KEY_STORAGE", provider::kProviderName),
              STATUS_NOT_FOUND);

    const std::vector<std::string> expected = {"DllRegisterServer", "registerCSPProvider",
                                               "registerKSPProvider", "DllRegisterServer 0"};
    const auto messages = logMessages();
    // Two runs of four lines each; only the first run's four are compared.
    ASSERT_EQ(messages.size(), 8u);
    EXPECT_EQ(std::vector<std::string>(messages.begin(), messages.begin() + 4), expected);
}

TEST_F(Registration, WithoutRightsItFailsWithAccessDeniedAndUndoes) {
    const std::string outcome =
        zentrak::testing::runWithoutMachineRights([] { return hex(provider::dllRegisterServer()); });
    EXPECT_EQ(outcome, "80070005");
    const std::string denied = std::to_string(STATUS_ACCESS_DENIED);
    // Without rights the CryptoAPI key can't be created, so the undo runs. Removing the key
    // storage part fails too, and DllUnregisterServer logs -2147024809, yet the result returned is
    // the first error, access denied, logged as -2147024891.
    EXPECT_EQ(logMessages(), (std::vector<std::string>{
                                 "DllRegisterServer",
                                 "registerCSPProvider",
                                 "RegCreateKeyEx falhou",
                                 "DllUnregisterServer",
                                 "unregisterKSPProvider",
                                 "BCryptRemoveContextFunctionProvider falhou ( " + denied + " )",
                                 "DllUnregisterServer -2147024809",
                                 "DllRegisterServer -2147024891",
                             }));
    // Nothing was left behind.
    EXPECT_TRUE(registeredProviders().empty());
    EXPECT_EQ(providerValue(u"Type").status, static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND));

    const std::string both =
        zentrak::testing::runWithoutMachineRights([] { return hex(provider::registerProviders()); });
    EXPECT_EQ(both, "80070005");
}

TEST_F(Registration, AFailedCryptoApiPartLeavesNoKeyStorageRegistration) {
    provider::setModuleHandle(nullptr);
    // With no module handle, the result is the HRESULT built from Win32 status 6 by the mapping
    // tested above.
    EXPECT_EQ(provider::dllRegisterServer(), static_cast<HRESULT>(0x80070006u));
    EXPECT_TRUE(registeredProviders().empty());
    // The third log line, after "DllRegisterServer" and "registerCSPProvider".
    EXPECT_EQ(logMessages()[2], "GetInstanceHandle falhou");

    // Registered after the key storage part, the failure removes that part again.
    EXPECT_EQ(provider::registerProviders(), static_cast<HRESULT>(0x80070006u));
    EXPECT_TRUE(registeredProviders().empty());
    EXPECT_EQ(provider::verifyProvidersInstalled(), 0);
}

TEST_F(Registration, VerifyAnswersZeroWhenEitherPartIsMissingOrNotFullyAccessible) {
    ASSERT_EQ(provider::registerProviders(), S_OK);
    EXPECT_EQ(provider::verifyProvidersInstalled(), 1);
    // The same installation reads as missing when checked without machine rights.
    EXPECT_EQ(zentrak::testing::runWithoutMachineRights(
                  [] { return std::to_string(provider::verifyProvidersInstalled()); }),
              "0");

    HKEY parent = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, provider::kProviderParentKey, 0, KEY_ALL_ACCESS, &parent),
              ERROR_SUCCESS);
    // Deletes only the CryptoAPI provider key, leaving the key storage part.
    ASSERT_EQ(RegDeleteKeyW(parent, provider::kProviderName), ERROR_SUCCESS);
    RegCloseKey(parent);
    EXPECT_EQ(provider::verifyProvidersInstalled(), 0);

    ASSERT_EQ(provider::registerProviders(), S_OK);
    // This time only the key storage part is removed.
    ASSERT_EQ(BCryptUnregisterProvider(provider::kProviderName), STATUS_SUCCESS);
    EXPECT_EQ(provider::verifyProvidersInstalled(), 0);
}

TEST_F(Registration, UnregisteringSucceedsWhenThePartsAreMissing) {
    // Having nothing registered still counts as success.
    EXPECT_EQ(provider::unregisterProviders(), 0);

    ASSERT_EQ(provider::dllRegisterServer(), S_OK);
    EXPECT_EQ(provider::unregisterProviders(), 0);
    EXPECT_TRUE(registeredProviders().empty());
    EXPECT_EQ(providerValue(u"Type").status, static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(provider::verifyProvidersInstalled(), 0);

    ASSERT_EQ(provider::dllRegisterServer(), S_OK);
    EXPECT_EQ(provider::dllUnregisterServer(), S_OK);
    EXPECT_EQ(provider::verifyProvidersInstalled(), 0);
    // Only the key storage part's result counts, and it is gone already.
    EXPECT_EQ(provider::dllUnregisterServer(), E_INVALIDARG);

    // unregisterProviders answers a plain Win32 status, 5 here, not an HRESULT.
    EXPECT_EQ(zentrak::testing::runWithoutMachineRights(
                  [] { return std::to_string(provider::unregisterProviders()); }),
              "5");
}
