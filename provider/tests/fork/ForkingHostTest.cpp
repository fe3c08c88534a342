// A host that loaded the module and then forks, as servers with worker processes and Python's
// multiprocessing do: the child initialises the module again and signs while the parent goes on
// signing. The host is a process of its own (zentrak-forking-host); the sandbox's fake services run in
// this one and keep their TLS connections alive, so a connection the two processes shared would mix
// their answers.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <string>
#include <vector>

#include "../clients/EnrolledSandbox.h"
#include "../support/ForkingHostRun.h"
#include "zentrak/model/IdentityFile.h"
#include "zentrak/model/KeyReference.h"
#include "zentrak/testing/ScriptedDialogHost.h"
#include "zentrak/testing/SignatureChecks.h"

#define CRYPTOKI_COMPAT
#include <p11-kit/pkcs11.h>

namespace zentrak::provider::pkcs11::test {
namespace {

using provider::test::HostRun;
using provider::test::HostSignature;
using provider::test::runForkingHost;

constexpr int kRounds = 3;

class ForkingHost : public ::testing::Test {
protected:
    static void SetUpTestSuite() { enrolled_ = new EnrolledSandbox(); }
    static void TearDownTestSuite() {
        delete enrolled_;
        enrolled_ = nullptr;
    }

    void SetUp() override {
        const auto identity = model::loadIdentity();
        for (auto* reference : identity->keyReferences()) {
            std::unique_ptr<X509, decltype(&X509_free)> certificate(reference->Certificate.duplicateX509(),
                                                                    X509_free);
            publicKeys_.emplace_back(X509_get_pubkey(certificate.get()), EVP_PKEY_free);
        }
        ASSERT_EQ(publicKeys_.size(), 2u);
    }

    // Runs the host; the wallet's key is approved once (PIN and one-time password typed in the dialog),
    // before the first fork, and its session token is cached from there on.
    HostRun runHost(const std::vector<std::string>& arguments) {
        const auto& credentials = enrolled_->credentials();
        zentrak::testing::ScriptedDialogHost host("dialog 9\ntype 1002 " + credentials.at("lumora.pin") +
                                                  "\ntype 1003 " + credentials.at("lumora.otp") +
                                                  "\npress ok\n");
        HostRun run = runForkingHost(arguments);
        EXPECT_EQ(host.logLines("dialog").size(), 1u) << "one approval for the host and its children";
        return run;
    }

    // Every signature the host reports was made and verifies.
    void expectAllSigned(const HostRun& run) {
        for (const HostSignature& signature : run.signatures) {
            SCOPED_TRACE(signature.data() + " with key " + std::to_string(signature.key));
            EXPECT_EQ(signature.status, static_cast<long>(CKR_OK));
            const std::string text = signature.data();
            const std::vector<unsigned char> data(text.begin(), text.end());
            EXPECT_TRUE(zentrak::testing::verifiesPkcs1(publicKeys_[signature.key].get(), EVP_sha256(),
                                                        zentrak::testing::digestOf(EVP_sha256(), data),
                                                        signature.signature));
        }
    }

    static EnrolledSandbox* enrolled_;
    std::vector<zentrak::testing::KeyPtr> publicKeys_;
};

EnrolledSandbox* ForkingHost::enrolled_ = nullptr;

TEST_F(ForkingHost, ChildAndParentSignAtTheSameMomentAndEverySignatureVerifies) {
    const HostRun run = runHost({"pkcs11", ZENTRAK_PROVIDER_LIBRARY, std::to_string(kRounds)});
    ASSERT_EQ(run.exitStatus, 0) << run.output;
    EXPECT_EQ(run.of("before").size(), 2u) << run.output;
    EXPECT_EQ(run.of("parent").size(), 2u * kRounds) << run.output;
    EXPECT_EQ(run.of("child").size(), 2u * kRounds) << run.output;
    expectAllSigned(run);
    // The child starts from a module of its own: not initialised, then without the parent's sessions.
    for (int round = 1; round <= kRounds; ++round) {
        const std::string prefix = std::to_string(round) + " ";
        EXPECT_EQ(run.childViews.at(prefix + "info-before-initialize"),
                  std::to_string(CKR_CRYPTOKI_NOT_INITIALIZED));
        EXPECT_EQ(run.childViews.at(prefix + "initialize"), std::to_string(CKR_OK));
        EXPECT_EQ(run.childViews.at(prefix + "parent-session"), std::to_string(CKR_SESSION_HANDLE_INVALID));
        EXPECT_EQ(run.childViews.at(prefix + "sessions"), "0");
        EXPECT_EQ(run.childViews.at(prefix + "inherited-connections-left"), "0");
    }
}

TEST_F(ForkingHost, AForkWhileAnotherThreadSignsLeavesTheChildNothingHeld) {
#if defined(__SANITIZE_ADDRESS__)
    // The address sanitizer's allocator of this toolchain is not fork-safe: a child forked while another
    // thread allocates may wait for ever on the sanitizer's own lock.
    GTEST_SKIP() << "forks beside an allocating thread are not supported by the address sanitizer";
#endif
    const HostRun run = runHost({"pkcs11", ZENTRAK_PROVIDER_LIBRARY, "5", "busy"});
    ASSERT_EQ(run.exitStatus, 0) << run.output;
    EXPECT_EQ(run.of("child").size(), 10u) << run.output;
    EXPECT_FALSE(run.of("busy").empty()) << run.output;
    expectAllSigned(run);
}

}  // namespace
}  // namespace zentrak::provider::pkcs11::test
