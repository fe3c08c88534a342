// A host that loaded the module and then forks, as servers with worker processes and Python's
// multiprocessing do: the child initialises the module again and signs while the parent goes on
// signing. The sandbox's fake services keep their TLS connections alive, so a connection the two
// processes shared would mix their answers.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "../clients/EnrolledSandbox.h"
#include "../support/ForkedChild.h"
#include "platform/clock.h"
#include "zentrak/model/IdentityFile.h"
#include "zentrak/model/KeyReference.h"
#include "zentrak/testing/HexText.h"
#include "zentrak/testing/ScriptedDialogHost.h"
#include "zentrak/testing/SignatureChecks.h"

#define CRYPTOKI_COMPAT
#include <p11-kit/pkcs11.h>

namespace zentrak::provider::pkcs11::test {
namespace {

using provider::test::bytesOfHex;
using provider::test::endedWell;
using provider::test::forkChild;
using provider::test::Report;
using provider::test::Signal;

using Bytes = std::vector<unsigned char>;

constexpr CK_SLOT_ID kSlot = 8;
// The private keys of the enrolled identity: the phone's, then the wallet's.
constexpr CK_OBJECT_HANDLE kKeys[] = {950987, 950989};

// Real time, but waits return at once: the phone's polling takes no time.
class NoWaitClock final : public platform::Clock {
public:
    std::chrono::steady_clock::time_point steadyNow() override { return std::chrono::steady_clock::now(); }
    std::chrono::system_clock::time_point systemNow() override { return std::chrono::system_clock::now(); }
    void sleepFor(std::chrono::milliseconds) override {}
};

class ForkingHost : public ::testing::Test {
protected:
    static void SetUpTestSuite() { enrolled_ = new EnrolledSandbox(); }
    static void TearDownTestSuite() {
        delete enrolled_;
        enrolled_ = nullptr;
    }

    void SetUp() override {
        platform::setClock(std::make_shared<NoWaitClock>());
        library_ = ::dlopen(ZENTRAK_PROVIDER_LIBRARY, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
        ASSERT_NE(library_, nullptr) << ::dlerror();
        const auto getFunctionList =
            reinterpret_cast<CK_RV (*)(CK_FUNCTION_LIST_PTR_PTR)>(::dlsym(library_, "C_GetFunctionList"));
        ASSERT_NE(getFunctionList, nullptr);
        ASSERT_EQ(getFunctionList(&p11_), CKR_OK);
        ASSERT_EQ(p11_->C_Initialize(nullptr), CKR_OK);
        session_ = openLoggedInSession();
        ASSERT_NE(session_, CK_INVALID_HANDLE);

        const auto identity = model::loadIdentity();
        for (auto* reference : identity->keyReferences()) {
            std::unique_ptr<X509, decltype(&X509_free)> certificate(reference->Certificate.duplicateX509(),
                                                                    X509_free);
            publicKeys_.emplace_back(X509_get_pubkey(certificate.get()), EVP_PKEY_free);
        }
        ASSERT_EQ(publicKeys_.size(), 2u);

        // One approval of the wallet's key: from here on its session token is cached in the module.
        const auto& credentials = enrolled_->credentials();
        zentrak::testing::ScriptedDialogHost host("dialog 9\ntype 1002 " + credentials.at("lumora.pin") +
                                                  "\ntype 1003 " + credentials.at("lumora.otp") +
                                                  "\npress ok\n");
        for (size_t key = 0; key < 2; ++key) {
            Bytes signature;
            ASSERT_EQ(sign(session_, key, "before the fork", signature), CKR_OK);
            ASSERT_TRUE(verifies(key, "before the fork", signature));
        }
    }

    void TearDown() override {
        if (p11_) {
            p11_->C_CloseAllSessions(kSlot);
            p11_->C_Finalize(nullptr);
        }
        platform::setClock(nullptr);
    }

    CK_SESSION_HANDLE openLoggedInSession() {
        CK_SESSION_HANDLE session = CK_INVALID_HANDLE;
        if (p11_->C_OpenSession(kSlot, CKF_SERIAL_SESSION, nullptr, nullptr, &session) != CKR_OK)
            return CK_INVALID_HANDLE;
        const CK_RV login = p11_->C_Login(session, CKU_USER, nullptr, 0);
        return login == CKR_OK || login == CKR_USER_ALREADY_LOGGED_IN ? session : CK_INVALID_HANDLE;
    }

    CK_RV sign(CK_SESSION_HANDLE session, size_t key, const std::string& data, Bytes& signature) {
        CK_MECHANISM mechanism{CKM_SHA256_RSA_PKCS, nullptr, 0};
        if (const CK_RV rv = p11_->C_SignInit(session, &mechanism, kKeys[key]); rv != CKR_OK) return rv;
        signature.assign(256, 0);
        CK_ULONG length = signature.size();
        const CK_RV rv = p11_->C_Sign(session, reinterpret_cast<CK_BYTE_PTR>(const_cast<char*>(data.data())),
                                      data.size(), signature.data(), &length);
        signature.resize(rv == CKR_OK ? length : 0);
        return rv;
    }

    bool verifies(size_t key, const std::string& data, const Bytes& signature) {
        return zentrak::testing::verifiesPkcs1(
            publicKeys_[key].get(), EVP_sha256(),
            zentrak::testing::digestOf(EVP_sha256(), Bytes(data.begin(), data.end())), signature);
    }

    // In the child: what the module looks like after the fork, then, once told to go, a signature with
    // each key ("sign<key>": the result and the signature in hexadecimal).
    int childSigns(Signal& ready, Signal& go, Report& report, const std::string& data) {
        CK_INFO info;
        report.add("info-before-initialize", std::to_string(p11_->C_GetInfo(&info)));
        report.add("initialize", std::to_string(p11_->C_Initialize(nullptr)));
        CK_SESSION_INFO sessionInfo;
        report.add("parent-session", std::to_string(p11_->C_GetSessionInfo(session_, &sessionInfo)));
        CK_TOKEN_INFO token;
        p11_->C_GetTokenInfo(kSlot, &token);
        report.add("sessions", std::to_string(token.ulSessionCount));
        const CK_SESSION_HANDLE session = openLoggedInSession();
        ready.raise();
        go.await();
        for (size_t key = 0; key < 2; ++key) {
            Bytes signature;
            const CK_RV rv = sign(session, key, data, signature);
            report.add("sign" + std::to_string(key),
                       std::to_string(rv) + " " + zentrak::testing::hexOf(signature));
        }
        report.send();
        return 0;
    }

    // The child's signature with the key verifies.
    void expectChildSigned(const Report& report, size_t key, const std::string& data) {
        SCOPED_TRACE("key " + std::to_string(key));
        const std::string result = report.value("sign" + std::to_string(key));
        ASSERT_EQ(result.substr(0, 2), "0 ") << report.lines();
        EXPECT_TRUE(verifies(key, data, bytesOfHex(result.substr(2))));
    }

    static EnrolledSandbox* enrolled_;
    void* library_ = nullptr;
    CK_FUNCTION_LIST_PTR p11_ = nullptr;
    CK_SESSION_HANDLE session_ = CK_INVALID_HANDLE;
    std::vector<zentrak::testing::KeyPtr> publicKeys_;
};

EnrolledSandbox* ForkingHost::enrolled_ = nullptr;

TEST_F(ForkingHost, ChildAndParentSignAtTheSameMomentAndEverySignatureVerifies) {
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const std::string childData = "child " + std::to_string(round);
        const std::string parentData = "parent " + std::to_string(round);
        // The parent's connections are warm when it forks.
        Bytes warm;
        ASSERT_EQ(sign(session_, 1, "warm", warm), CKR_OK);

        Signal ready, go;
        Report report;
        const pid_t child = forkChild([&] { return childSigns(ready, go, report, childData); });
        ASSERT_GT(child, 0);

        ASSERT_TRUE(ready.await());
        go.raise();
        Bytes parentSignatures[2];
        CK_RV parentResults[2];
        for (size_t key = 0; key < 2; ++key)
            parentResults[key] = sign(session_, key, parentData, parentSignatures[key]);
        report.receive();
        ASSERT_TRUE(endedWell(child));

        EXPECT_EQ(report.value("info-before-initialize"), std::to_string(CKR_CRYPTOKI_NOT_INITIALIZED));
        EXPECT_EQ(report.value("initialize"), std::to_string(CKR_OK));
        EXPECT_EQ(report.value("parent-session"), std::to_string(CKR_SESSION_HANDLE_INVALID));
        EXPECT_EQ(report.value("sessions"), "0");
        for (size_t key = 0; key < 2; ++key) {
            EXPECT_EQ(parentResults[key], CKR_OK);
            EXPECT_TRUE(verifies(key, parentData, parentSignatures[key]));
            expectChildSigned(report, key, childData);
        }
    }
}

TEST_F(ForkingHost, AForkWhileAnotherThreadSignsLeavesTheChildNothingHeld) {
    // Another thread of the host signs without pause while the main thread forks: whatever it holds
    // at that moment, a child must still initialise and sign, and the thread must go on.
    std::atomic<bool> stop{false};
    std::atomic<int> signedMeanwhile{0};
    std::atomic<int> failedMeanwhile{0};
    const CK_SESSION_HANDLE busySession = openLoggedInSession();
    ASSERT_NE(busySession, CK_INVALID_HANDLE);
    std::thread busy([&] {
        for (int i = 0; !stop; ++i) {
            Bytes signature;
            const std::string data = "busy " + std::to_string(i);
            if (sign(busySession, i % 2, data, signature) == CKR_OK && verifies(i % 2, data, signature))
                ++signedMeanwhile;
            else
                ++failedMeanwhile;
        }
    });
    // Until the thread has signed once more (or failed).
    const auto busyHasSigned = [&] {
        const int before = signedMeanwhile + failedMeanwhile;
        while (signedMeanwhile + failedMeanwhile == before) std::this_thread::yield();
    };
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        busyHasSigned();
        Signal ready, go;
        Report report;
        const std::string data = "child " + std::to_string(round);
        const pid_t child = forkChild([&] { return childSigns(ready, go, report, data); });
        ASSERT_GT(child, 0);
        ASSERT_TRUE(ready.await());
        go.raise();
        report.receive();
        ASSERT_TRUE(endedWell(child));
        for (size_t key = 0; key < 2; ++key) expectChildSigned(report, key, data);
    }
    busyHasSigned();
    stop = true;
    busy.join();
    EXPECT_EQ(failedMeanwhile.load(), 0) << signedMeanwhile << " signed";
}

}  // namespace
}  // namespace zentrak::provider::pkcs11::test
