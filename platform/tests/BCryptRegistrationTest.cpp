#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/bcrypt.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "platform/winerror.h"
#include "zentrak/testing/TempRoot.h"
#include "zentrak/testing/WithoutRights.h"

namespace {

std::vector<std::u16string> registeredProviders() {
    ULONG size = 0;
    PCRYPT_PROVIDERS providers = nullptr;
    EXPECT_EQ(BCryptEnumRegisteredProviders(&size, &providers), STATUS_SUCCESS);
    std::vector<std::u16string> names;
    for (ULONG i = 0; i < providers->cProviders; ++i) names.emplace_back(providers->rgpszProviders[i]);
    BCryptFreeBuffer(providers);
    return names;
}

// The local default context's provider list for a function, as stored.
std::u16string contextList(const WCHAR* function) {
    const std::u16string path =
        u"SYSTEM\\CurrentControlSet\\Control\\Cryptography\\Configuration\\Local\\Default\\00010001\\" +
        std::u16string(function);
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return u"<none>";
    WCHAR buffer[256] = {};
    DWORD size = sizeof buffer;
    RegQueryValueExW(key, u"Providers", nullptr, nullptr, reinterpret_cast<BYTE*>(buffer), &size);
    RegCloseKey(key);
    std::u16string list(buffer, size / 2);
    for (auto& c : list) {
        if (c == 0) c = u'|';
    }
    return list;
}

struct Registration {
    WCHAR function[12] = u"KEY_STORAGE";
    PWSTR functions[1] = {function};
    CRYPT_INTERFACE_REG keyStorage{NCRYPT_KEY_STORAGE_INTERFACE, CRYPT_LOCAL, 1, functions};
    PCRYPT_INTERFACE_REG interfaces[1] = {&keyStorage};
    WCHAR image[20] = u"Example.so";
    CRYPT_IMAGE_REG userMode{image, 1, interfaces};
    CRYPT_PROVIDER_REG record{0, nullptr, &userMode, nullptr};
};

}  // namespace

TEST(BCryptRegistration, RegistersOnceAndOverwritesOnlyWhenAsked) {
    zentrak::testing::TempRoot root;
    Registration registration;
    EXPECT_EQ(BCryptRegisterProvider(u"Example Provider", 0, &registration.record), STATUS_SUCCESS);
    EXPECT_EQ(BCryptRegisterProvider(u"example provider", 0, &registration.record),
              STATUS_OBJECT_NAME_COLLISION);
    EXPECT_EQ(BCryptRegisterProvider(u"Example Provider", CRYPT_OVERWRITE, &registration.record),
              STATUS_SUCCESS);
    EXPECT_EQ(BCryptRegisterProvider(u"Second", 0, &registration.record), STATUS_SUCCESS);
    EXPECT_EQ(registeredProviders(), (std::vector<std::u16string>{u"Example Provider", u"Second"}));

    EXPECT_EQ(BCryptUnregisterProvider(u"Example Provider"), STATUS_SUCCESS);
    EXPECT_EQ(BCryptUnregisterProvider(u"Example Provider"), STATUS_NOT_FOUND);
    EXPECT_EQ(registeredProviders(), (std::vector<std::u16string>{u"Second"}));
}

TEST(BCryptRegistration, ContextListKeepsOrderAndOneEntryPerProvider) {
    zentrak::testing::TempRoot root;
    const ULONG table = CRYPT_LOCAL;
    const ULONG storage = NCRYPT_KEY_STORAGE_INTERFACE;
    EXPECT_EQ(BCryptAddContextFunctionProvider(table, nullptr, storage, u"KEY_STORAGE", u"B",
                                               CRYPT_PRIORITY_BOTTOM),
              STATUS_SUCCESS);
    EXPECT_EQ(BCryptAddContextFunctionProvider(table, u"Default", storage, u"KEY_STORAGE", u"A",
                                               CRYPT_PRIORITY_TOP),
              STATUS_SUCCESS);
    EXPECT_EQ(BCryptAddContextFunctionProvider(table, nullptr, storage, u"KEY_STORAGE", u"C",
                                               CRYPT_PRIORITY_BOTTOM),
              STATUS_SUCCESS);
    EXPECT_EQ(
        BCryptAddContextFunctionProvider(table, nullptr, storage, u"KEY_STORAGE", u"b", CRYPT_PRIORITY_TOP),
        STATUS_SUCCESS);
    EXPECT_EQ(contextList(u"KEY_STORAGE"), u"A|B|C||");
    EXPECT_EQ(BCryptAddContextFunctionProvider(table, u"Other", storage, u"KEY_STORAGE", u"A", 0),
              STATUS_NOT_FOUND);

    EXPECT_EQ(BCryptRemoveContextFunctionProvider(table, nullptr, storage, u"KEY_STORAGE", u"B"),
              STATUS_SUCCESS);
    EXPECT_EQ(BCryptRemoveContextFunctionProvider(table, nullptr, storage, u"KEY_STORAGE", u"B"),
              STATUS_NOT_FOUND);
    EXPECT_EQ(BCryptRemoveContextFunctionProvider(table, nullptr, storage, u"KEY_STORAGE", u"A"),
              STATUS_SUCCESS);
    EXPECT_EQ(BCryptRemoveContextFunctionProvider(table, nullptr, storage, u"KEY_STORAGE", u"C"),
              STATUS_SUCCESS);
    EXPECT_EQ(contextList(u"KEY_STORAGE"), u"<none>");
}

TEST(BCryptRegistration, EnumeratesIntoTheCallersBuffer) {
    zentrak::testing::TempRoot root;
    Registration registration;
    BCryptRegisterProvider(u"P", 0, &registration.record);
    ULONG size = 4;
    alignas(8) unsigned char block[256];
    auto* providers = reinterpret_cast<PCRYPT_PROVIDERS>(block);
    EXPECT_EQ(BCryptEnumRegisteredProviders(&size, &providers), STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(size, sizeof(CRYPT_PROVIDERS) + sizeof(PWSTR) + 2 * sizeof(WCHAR));
    size = sizeof block;
    ASSERT_EQ(BCryptEnumRegisteredProviders(&size, &providers), STATUS_SUCCESS);
    EXPECT_EQ(reinterpret_cast<unsigned char*>(providers), block);
    ASSERT_EQ(providers->cProviders, 1u);
    EXPECT_EQ(std::u16string(providers->rgpszProviders[0]), u"P");
}

TEST(BCryptRegistration, UserWithoutRightsCanListButNotChange) {
    zentrak::testing::TempRoot root;
    Registration registration;
    BCryptRegisterProvider(u"P", 0, &registration.record);
    const std::string outcome = zentrak::testing::runWithoutMachineRights([] {
        Registration again;
        std::string result;
        result += std::to_string(BCryptRegisterProvider(u"Q", 0, &again.record)) + " ";
        result += std::to_string(BCryptUnregisterProvider(u"P")) + " ";
        result += std::to_string(
                      BCryptAddContextFunctionProvider(CRYPT_LOCAL, nullptr, NCRYPT_KEY_STORAGE_INTERFACE,
                                                       u"KEY_STORAGE", u"P", CRYPT_PRIORITY_BOTTOM)) +
                  " ";
        result += std::to_string(registeredProviders().size());
        return result;
    });
    const std::string denied = std::to_string(STATUS_ACCESS_DENIED);
    EXPECT_EQ(outcome, denied + " " + denied + " " + denied + " 1");
}
