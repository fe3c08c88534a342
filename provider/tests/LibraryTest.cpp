// The shared library as a host process sees it: loaded with dlopen, exporting exactly its 99 functions.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "ElfFile.h"
#include "platform/files.h"
#include "platform/lasterror.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "platform/winerror.h"
#include "zentrak/provider/Exports.h"
#include "zentrak/provider/Log.h"
#include "zentrak/testing/TempRoot.h"

namespace {

// Path of the built library, supplied by the build as a macro. Every load and the ELF export check
// use it.
const char* const kLibrary = ZENTRAK_PROVIDER_LIBRARY;

// These are the 25 CryptoAPI provider entry points. Together with the 68 PKCS#11 names and the 6
// others, the lists make 25 + 68 + 6 = 99 names.
const std::vector<std::string> kCryptoApi = {
    "CPAcquireContext",  "CPReleaseContext", "CPGenKey",         "CPDeriveKey",     "CPDestroyKey",
    "CPSetKeyParam",     "CPGetKeyParam",    "CPSetProvParam",   "CPGetProvParam",  "CPSetHashParam",
    "CPGetHashParam",    "CPExportKey",      "CPImportKey",      "CPEncrypt",       "CPDecrypt",
    "CPCreateHash",      "CPHashData",       "CPHashSessionKey", "CPSignHash",      "CPDestroyHash",
    "CPVerifySignature", "CPGenRandom",      "CPGetUserKey",     "CPDuplicateHash", "CPDuplicateKey",
};

// In the order of the PKCS#11 function list.
const std::vector<std::string> kPkcs11 = {
    "C_Initialize",
    "C_Finalize",
    "C_GetInfo",
    "C_GetFunctionList",
    "C_GetSlotList",
    "C_GetSlotInfo",
    "C_GetTokenInfo",
    "C_GetMechanismList",
    "C_GetMechanismInfo",
    "C_InitToken",
    "C_InitPIN",
    "C_SetPIN",
    "C_OpenSession",
    "C_CloseSession",
    "C_CloseAllSessions",
    "C_GetSessionInfo",
    "C_GetOperationState",
    "C_SetOperationState",
    "C_Login",
    "C_Logout",
    "C_CreateObject",
    "C_CopyObject",
    "C_DestroyObject",
    "C_GetObjectSize",
    "C_GetAttributeValue",
    "C_SetAttributeValue",
    "C_FindObjectsInit",
    "C_FindObjects",
    "C_FindObjectsFinal",
    "C_EncryptInit",
    "C_Encrypt",
    "C_EncryptUpdate",
    "C_EncryptFinal",
    "C_DecryptInit",
    "C_Decrypt",
    "C_DecryptUpdate",
    "C_DecryptFinal",
    "C_DigestInit",
    "C_Digest",
    "C_DigestUpdate",
    "C_DigestKey",
    "C_DigestFinal",
    "C_SignInit",
    "C_Sign",
    "C_SignUpdate",
    "C_SignFinal",
    "C_SignRecoverInit",
    "C_SignRecover",
    "C_VerifyInit",
    "C_Verify",
    "C_VerifyUpdate",
    "C_VerifyFinal",
    "C_VerifyRecoverInit",
    "C_VerifyRecover",
    "C_DigestEncryptUpdate",
    "C_DecryptDigestUpdate",
    "C_SignEncryptUpdate",
    "C_DecryptVerifyUpdate",
    "C_GenerateKey",
    "C_GenerateKeyPair",
    "C_WrapKey",
    "C_UnwrapKey",
    "C_DeriveKey",
    "C_SeedRandom",
    "C_GenerateRandom",
    "C_GetFunctionStatus",
    "C_CancelFunction",
    "C_WaitForSlotEvent",
};

const std::vector<std::string> kOthers = {"GetKeyStorageInterface", "DllRegisterServer",
                                          "DllUnregisterServer",    "RegisterProviders",
                                          "UnregisterProviders",    "VerifyProvidersInstalled"};

std::set<std::string> expectedExports() {
    std::set<std::string> names;
    // Merges the three lists into one sorted set, so the comparison with the library's export set
    // ignores order.
    for (const auto* list : {&kCryptoApi, &kPkcs11, &kOthers}) names.insert(list->begin(), list->end());
    return names;
}

std::string realPath(const char* path) {
    // With a null buffer, realpath allocates its result, which free then releases. When the path
    // can't be resolved, the input comes back unchanged.
    char* resolved = ::realpath(path, nullptr);
    std::string result = resolved ? resolved : path;
    std::free(resolved);
    return result;
}

class Library : public ::testing::Test {
protected:
    void SetUp() override {
        // RTLD_NOW resolves every undefined symbol at load, so a missing dependency fails here
        // rather than at a later call. RTLD_LOCAL keeps the library's symbols out of the global
        // scope, so lookups go through this handle.
        handle_ = ::dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle_, nullptr) << ::dlerror();
    }
    void TearDown() override {
        // handle_ is null after a test has closed the library itself, which keeps it from being
        // closed twice.
        if (handle_) ::dlclose(handle_);
    }

    template <typename Function>
    Function* function(const char* name) {
        // dlsym answers null for an absent name. Callers here only ask for names that the export
        // test lists.
        return reinterpret_cast<Function*>(::dlsym(handle_, name));
    }

    // Members are built before SetUp and destroyed after TearDown, so the temporary root exists
    // for the whole time the library is loaded.
    zentrak::testing::TempRoot root_;
    void* handle_ = nullptr;
};

}  // namespace

TEST(LibraryFile, ExportsExactlyTheNinetyNineFunctions) {
    EXPECT_EQ(kCryptoApi.size() + kPkcs11.size() + kOthers.size(), 99u);
    // Reads the dynamic symbol table from the file itself, so an extra export also fails the test,
    // which dlsym lookups alone could not show.
    EXPECT_EQ(zentrak::provider::test::ElfFile(kLibrary).dynamicExports(), expectedExports());
}

TEST_F(Library, LoadsAndHandsOutTheFullPkcs11FunctionList) {
    for (const auto& name : expectedExports()) EXPECT_NE(::dlsym(handle_, name.c_str()), nullptr) << name;
    // dlsym matches names exactly, so this differently cased name must not resolve.
    EXPECT_EQ(::dlsym(handle_, "dllRegisterServer"), nullptr);

    CK_FUNCTION_LIST_PTR list = nullptr;
    // decltype of the header's declaration gives the call the exact PKCS#11 signature.
    ASSERT_EQ(function<decltype(C_GetFunctionList)>("C_GetFunctionList")(&list), CKR_OK);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->version.major, 2);
    EXPECT_EQ(list->version.minor, 20);
    // Reads the function pointers that follow version in the list as one array. Entry i must
    // therefore be the export named kPkcs11[i], which is why that list keeps the standard order.
    const void* const* entries = reinterpret_cast<const void* const*>(&list->C_Initialize);
    for (size_t i = 0; i < kPkcs11.size(); ++i) {
        EXPECT_EQ(entries[i], ::dlsym(handle_, kPkcs11[i].c_str())) << kPkcs11[i];
    }
    // A null output pointer is rejected with CKR_ARGUMENTS_BAD instead of being written through.
    EXPECT_EQ(function<decltype(C_GetFunctionList)>("C_GetFunctionList")(nullptr), CKR_ARGUMENTS_BAD);
}

TEST_F(Library, FunctionsStillToComeAnswerTheirInterfacesFailure) {
    CK_FUNCTION_LIST_PTR list = nullptr;
    function<decltype(C_GetFunctionList)>("C_GetFunctionList")(&list);
    // Without an installation no container is found; the failure code reaches this host.
    HCRYPTPROV context = 0;
    // Clears the last error so the check below sees the code set by CPAcquireContext, not a
    // leftover.
    SetLastError(0);
    EXPECT_EQ(function<decltype(CPAcquireContext)>("CPAcquireContext")(&context, "key", 0, nullptr), FALSE);
    EXPECT_EQ(GetLastError(), NTE_BAD_KEYSET);
    NCRYPT_KEY_STORAGE_FUNCTION_TABLE* table = nullptr;
    // The key storage table is handed out even with nothing installed: the call returns 0 and
    // fills the pointer.
    EXPECT_EQ(function<decltype(GetKeyStorageInterface)>("GetKeyStorageInterface")(nullptr, &table, 0), 0);
    EXPECT_NE(table, nullptr);
}

TEST_F(Library, RegistersItsOwnPath) {
    ASSERT_EQ(function<decltype(DllRegisterServer)>("DllRegisterServer")(), S_OK);
    EXPECT_EQ(function<decltype(VerifyProvidersInstalled)>("VerifyProvidersInstalled")(), 1);
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(
                  HKEY_LOCAL_MACHINE,
                  u"SOFTWARE\\Microsoft\\Cryptography\\Defaults\\Provider\\Zentrak Cryptographic Provider", 0,
                  KEY_READ, &key),
              ERROR_SUCCESS);
    WCHAR path[1024] = {};
    // Size in bytes, as RegQueryValueExW takes it: 1024 wide characters are 2048 bytes.
    DWORD size = sizeof path;
    ASSERT_EQ(RegQueryValueExW(key, u"Image Path", nullptr, nullptr, reinterpret_cast<BYTE*>(path), &size),
              ERROR_SUCCESS);
    RegCloseKey(key);
    // Both sides go through realpath, so a relative or symlinked library path still matches the
    // path stored at registration.
    EXPECT_EQ(realPath(platform::utf16ToUtf8(path).c_str()), realPath(kLibrary));

    // Unregistering returns 0, and verification then reports the providers as missing.
    EXPECT_EQ(function<decltype(UnregisterProviders)>("UnregisterProviders")(), 0);
    EXPECT_EQ(function<decltype(VerifyProvidersInstalled)>("VerifyProvidersInstalled")(), 0);
}

TEST_F(Library, LogsLoadingAndUnloading) {
    // Closing runs the library's unload. Clearing handle_ keeps TearDown from closing it again.
    ASSERT_EQ(::dlclose(handle_), 0);
    handle_ = nullptr;
    const std::string log = platform::readFile(zentrak::provider::logFilePath()).value_or("");
    const auto attach = log.find(" - DLL_PROCESS_ATTACH\r\n");
    const auto detach = log.find(" - DLL_PROCESS_DETACH\r\n");
    ASSERT_NE(attach, std::string::npos) << log;
    ASSERT_NE(detach, std::string::npos) << log;
    // The attach line must come before the detach line in the same log.
    EXPECT_LT(attach, detach);
}

// EXPECT_EXIT runs the block in a child process. Exiting with the library still open runs its
// teardown during exit, and status 0 shows that this finished without a crash. The empty pattern
// accepts any stderr output.
TEST(LibraryFile, AHostExitsCleanlyWithTheLibraryStillLoaded) {
    zentrak::testing::TempRoot root;
    // The process-detach line is written while the host's own statics are already gone.
    EXPECT_EXIT(
        {
            ::dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}
