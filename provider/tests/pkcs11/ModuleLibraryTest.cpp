// The module as a PKCS#11 host sees it: the built library loaded by path, called through its function
// list.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <ctime>
#include <string>

#include "TestIdentity.h"
#include "platform/files.h"
#include "zentrak/model/IdentityFile.h"
#include "zentrak/model/Paths.h"
#include "zentrak/model/SignatureStrategy.h"
#include "zentrak/model/Text.h"
#include "zentrak/provider/Log.h"
#include "zentrak/testing/FakeTarvium.h"
#include "zentrak/testing/TempRoot.h"

#define CRYPTOKI_COMPAT
#include <p11-kit/pkcs11.h>

namespace {

// Each test loads the built library and calls the module only through its function list; root_
// lives for the whole test, from before SetUp until after TearDown.
class ModuleLibrary : public ::testing::Test {
protected:
    void SetUp() override {
        // Kept mapped to the end of the process, so what the library keeps for the process stays reachable.
        library_ = ::dlopen(ZENTRAK_PROVIDER_LIBRARY, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
        ASSERT_NE(library_, nullptr) << ::dlerror();
        const auto getFunctionList =
            reinterpret_cast<CK_RV (*)(CK_FUNCTION_LIST_PTR_PTR)>(::dlsym(library_, "C_GetFunctionList"));
        ASSERT_NE(getFunctionList, nullptr);
        ASSERT_EQ(getFunctionList(&p11_), CKR_OK);
    }
    void TearDown() override {
        if (p11_) {
            // Sessions are closed and the module finalised so the next test can initialise again;
            // because of RTLD_NODELETE, the dlclose below does not unmap the library.
            p11_->C_CloseAllSessions(8);
            p11_->C_Finalize(nullptr);
        }
        if (library_) ::dlclose(library_);
    }

    zentrak::testing::TempRoot root_;
    void* library_ = nullptr;
    CK_FUNCTION_LIST_PTR p11_ = nullptr;
};

// The bytes that reach the standard streams while `run` runs.
template <typename Run>
std::string standardStreamsDuring(Run&& run) {
    // Flushing first keeps output buffered before the call out of the capture.
    std::fflush(nullptr);
    char path[] = "/tmp/zentrak-streams-XXXXXX";
    // mkstemp replaces the XXXXXX in path with a unique name and opens that file.
    const int capture = ::mkstemp(path);
    // Copies of the real stdout and stderr descriptors, restored after run.
    const int savedOut = ::dup(1);
    const int savedErr = ::dup(2);
    ::dup2(capture, 1);
    ::dup2(capture, 2);
    run();
    // Flushes run's buffered output into the file while the descriptors still point at it.
    std::fflush(nullptr);
    ::dup2(savedOut, 1);
    ::dup2(savedErr, 2);
    ::close(savedOut);
    ::close(savedErr);
    ::close(capture);
    // A missing or unreadable file counts as nothing printed.
    std::string written = platform::readFile(path).value_or("");
    ::unlink(path);
    return written;
}

TEST_F(ModuleLibrary, RefusedFunctionsAnswerTheirFixedCodes) {
    // No check at all, not even initialisation.
    EXPECT_EQ(p11_->C_VerifyInit(0, nullptr, 0), CKR_GENERAL_ERROR);
    EXPECT_EQ(p11_->C_CancelFunction(0), CKR_GENERAL_ERROR);
    EXPECT_EQ(p11_->C_GetFunctionStatus(0), CKR_GENERAL_ERROR);
    EXPECT_EQ(p11_->C_GenerateRandom(0, nullptr, 0), CKR_GENERAL_ERROR);
    EXPECT_EQ(p11_->C_InitPIN(0, nullptr, 3), CKR_PIN_INVALID);
    EXPECT_EQ(p11_->C_InitToken(8, nullptr, 0, nullptr), CKR_FUNCTION_NOT_SUPPORTED);
    EXPECT_EQ(p11_->C_WaitForSlotEvent(0, nullptr, nullptr), CKR_FUNCTION_NOT_SUPPORTED);
    EXPECT_EQ(p11_->C_EncryptInit(1, nullptr, 0), CKR_CRYPTOKI_NOT_INITIALIZED);

    ASSERT_EQ(p11_->C_Initialize(nullptr), CKR_OK);
    CK_SESSION_HANDLE session = CK_INVALID_HANDLE;
    ASSERT_EQ(p11_->C_OpenSession(8, CKF_SERIAL_SESSION, nullptr, nullptr, &session), CKR_OK);
    // On a valid session a null mechanism gives CKR_MECHANISM_INVALID for starting encryption and
    // decryption, and the one-shot and final calls find no operation.
    EXPECT_EQ(p11_->C_EncryptInit(session, nullptr, 0), CKR_MECHANISM_INVALID);
    EXPECT_EQ(p11_->C_DecryptInit(session, nullptr, 0), CKR_MECHANISM_INVALID);
    EXPECT_EQ(p11_->C_Encrypt(session, nullptr, 0, nullptr, nullptr), CKR_OPERATION_NOT_INITIALIZED);
    EXPECT_EQ(p11_->C_DecryptFinal(session, nullptr, nullptr), CKR_OPERATION_NOT_INITIALIZED);
    EXPECT_EQ(p11_->C_EncryptInit(session + 1, nullptr, 0), CKR_SESSION_HANDLE_INVALID);
    EXPECT_EQ(p11_->C_SetAttributeValue(session, 950986, nullptr, 0), CKR_FUNCTION_NOT_SUPPORTED);

    // The same object calls answer by login state: not logged in before the login, and fixed codes
    // after it.
    EXPECT_EQ(p11_->C_DestroyObject(session, 950986), CKR_USER_NOT_LOGGED_IN);
    EXPECT_EQ(p11_->C_GetObjectSize(session, 950986, nullptr), CKR_USER_NOT_LOGGED_IN);
    ASSERT_EQ(p11_->C_Login(session, CKU_USER, nullptr, 0), CKR_OK);
    EXPECT_EQ(p11_->C_DestroyObject(session, 950986), CKR_DOMAIN_PARAMS_INVALID);
    EXPECT_EQ(p11_->C_CreateObject(session, nullptr, 0, nullptr), CKR_DOMAIN_PARAMS_INVALID);
    EXPECT_EQ(p11_->C_CopyObject(session, 950986, nullptr, 0, nullptr), CKR_DOMAIN_PARAMS_INVALID);
    EXPECT_EQ(p11_->C_GetObjectSize(session, 950986, nullptr), CKR_INFORMATION_SENSITIVE);
}

TEST_F(ModuleLibrary, TheSlotListIgnoresTokenPresent) {
    ASSERT_EQ(p11_->C_Initialize(nullptr), CKR_OK);
    for (CK_BBOOL present : {CK_TRUE, CK_FALSE}) {
        CK_SLOT_ID slot = 0;
        CK_ULONG count = 1;
        // Both values of the token-present flag give the same single slot 8.
        ASSERT_EQ(p11_->C_GetSlotList(present, &slot, &count), CKR_OK);
        EXPECT_EQ(count, 1u);
        EXPECT_EQ(slot, 8u);
    }
}

TEST_F(ModuleLibrary, AnIdentityThatCannotBeLoadedFailsTheSessionAndIsLogged) {
    // An identity file that is not well-formed: C_Initialize still succeeds, and loading fails
    // only when a session is opened.
    zentrak::testing::writeTextFile(zentrak::model::identityFilePath(), "<Zentrak><nao fechado");
    ASSERT_EQ(p11_->C_Initialize(nullptr), CKR_OK);
    CK_SESSION_HANDLE session = CK_INVALID_HANDLE;
    EXPECT_EQ(p11_->C_OpenSession(8, CKF_SERIAL_SESSION, nullptr, nullptr, &session), CKR_GENERAL_ERROR);
    CK_TOKEN_INFO token;
    ASSERT_EQ(p11_->C_GetTokenInfo(8, &token), CKR_OK);
    // The failed open leaves no session counted.
    EXPECT_EQ(token.ulSessionCount, 0u);
    const std::string log = platform::readFile(zentrak::provider::logFilePath()).value_or("");
    // Only the start of the logged message is matched, after the function name and the exception
    // text.
    EXPECT_NE(log.find(std::string(" - C_OpenSession ") + zentrak::provider::kExceptionText +
                       " Erro ao carregar arquivo de configura"),
              std::string::npos)
        << log;
}

TEST_F(ModuleLibrary, PrintsNothingIntoTheHost) {
    const std::string printed = standardStreamsDuring([&] {
        // Every call's result is ignored; only what reaches the standard streams is checked.
        p11_->C_Initialize(nullptr);
        CK_SESSION_HANDLE session = CK_INVALID_HANDLE;
        p11_->C_OpenSession(8, CKF_SERIAL_SESSION, nullptr, nullptr, &session);
        p11_->C_Login(session, CKU_USER, nullptr, 0);
        CK_MECHANISM mechanism{CKM_SHA256, nullptr, 0};
        p11_->C_DigestInit(session, &mechanism);
        CK_BYTE data[] = "dados";
        CK_BYTE digest[32];
        CK_ULONG length = sizeof digest;
        // sizeof data counts the array's terminating zero, so six bytes are digested.
        p11_->C_Digest(session, data, sizeof data, digest, &length);
        p11_->C_CloseSession(session);
    });
    EXPECT_EQ(printed, "");
}

// The identity file of a computer registered at the fake with one phone key; its hierarchies expire at
// `expires` (seconds since 1970).
void saveRegisteredIdentity(const zentrak::testing::FakeTarvium& tarvium, uint64_t expires) {
    // Builds one installation with one device holding one key reference, whose certificate the
    // test authority issues for the test key with a single CN; setOwner runs before the file is
    // saved.
    zentrak::model::Zentrak identity;
    zentrak::model::PavistoInstallation installation;
    installation.TargetUrl = zentrak::model::toWide(tarvium.serviceBaseUrl());
    installation.InstallationCode = u"instalacao-1";
    installation.Hierarchies.Expires = expires;
    auto phone = std::make_shared<zentrak::model::Device>();
    phone->Hash = u"telefone-1";
    zentrak::testing::CertificateSpec spec;
    spec.subject = {{"CN", "TITULAR:1"}};
    const auto certificate = zentrak::provider::pkcs11::test::testAuthority().issue(
        spec, zentrak::provider::pkcs11::test::testKey());
    phone->KeyReferences.emplace_back(phone.get(), varn::signer::Certificate(certificate.get()),
                                      zentrak::model::pavistoSignatureStrategy);
    phone->KeyReferences.back().KeyName = u"chave-1";
    phone->KeyReferences.back().ensureKeyId();
    installation.Devices.devices.push_back(phone);
    identity.PavistoInstallations.push_back(std::move(installation));
    identity.setOwner();
    zentrak::model::saveIdentityFile(identity);
}

TEST_F(ModuleLibrary, OpeningASessionWhileTheHierarchiesAreFreshMakesNoRequest) {
    zentrak::testing::FakeTarvium tarvium;
    zentrak::testing::writeTextFile(zentrak::model::applicationConfigPath(), tarvium.settingsText());
    // An expiry an hour ahead keeps the hierarchies fresh.
    saveRegisteredIdentity(tarvium, static_cast<uint64_t>(std::time(nullptr)) + 3600);
    ASSERT_EQ(p11_->C_Initialize(nullptr), CKR_OK);
    CK_SESSION_HANDLE session = CK_INVALID_HANDLE;
    ASSERT_EQ(p11_->C_OpenSession(8, CKF_SERIAL_SESSION, nullptr, nullptr, &session), CKR_OK);
    // Opening the session sent no call at all to the fake service.
    EXPECT_TRUE(tarvium.calls().empty());
    ASSERT_EQ(p11_->C_FindObjectsInit(session, nullptr, 0), CKR_OK);
    CK_OBJECT_HANDLE found[4];
    CK_ULONG count = 0;
    ASSERT_EQ(p11_->C_FindObjects(session, found, 4, &count), CKR_OK);
    // With an empty template the search returns every object it can see; one is expected.
    EXPECT_EQ(count, 1u);

    // Expired hierarchies are fetched again as the session's identity is loaded.
    saveRegisteredIdentity(tarvium, 0);
    // A second session on the same initialised module reads the file just saved; its expiry of 0
    // lies in the past, and the fake must see exactly one hierarchy request.
    ASSERT_EQ(p11_->C_OpenSession(8, CKF_SERIAL_SESSION, nullptr, nullptr, &session), CKR_OK);
    EXPECT_EQ(tarvium.callsTo("/listHierarchies").size(), 1u);
}

}  // namespace
