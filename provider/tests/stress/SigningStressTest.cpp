// Many threads sign at once on one module, phone keys and Lumora keys with a cached session token
// mixed; every signature must verify. Run under ThreadSanitizer by the tsan configuration.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "../clients/EnrolledSandbox.h"
#include "pkcs11/Pkcs11Module.h"
#include "pkcs11/SessionFunctions.h"
#include "pkcs11/SignFunctions.h"
#include "platform/clock.h"
#include "zentrak/model/IdentityFile.h"
#include "zentrak/model/KeyReference.h"
#include "zentrak/model/Text.h"
#include "zentrak/provider/SigningSession.h"
#include "zentrak/testing/FakeClock.h"
#include "zentrak/testing/SignatureChecks.h"

namespace zentrak::provider::pkcs11::test {
namespace {

// Together with the next constant, this sets the expected total: 8 × 200 = 1600 verified
// signatures.
constexpr int kThreads = 8;
constexpr int kSignaturesPerThread = 200;

TEST(SigningStress, EightThreadsSignWithPhoneAndLumoraKeysAndEverySignatureVerifies) {
    EnrolledSandbox enrolled;
    // Swapped in for the whole process and reset only after every thread has joined, because the
    // signing threads may still read it.
    platform::setClock(std::make_shared<zentrak::testing::NoWaitClock>());

    // The Lumora key's session is approved once; every signature after it uses the cached token.
    {
        auto identity = model::loadIdentity();
        model::SessionResult opened;
        // Index 1 is the Lumora key and index 0 the phone key; the same order selects
        // publicKeys[key] in the threads.
        openPinOtpSession(*identity->keyReferences()[1], opened,
                          {{u"pin", model::toWide(enrolled.credentials().at("lumora.pin"))},
                           {u"otp", model::toWide(enrolled.credentials().at("lumora.otp"))}});
        ASSERT_TRUE(opened.opened()) << opened.message;
    }

    Pkcs11Module module;
    module.initialize();
    CK_SESSION_HANDLE first = CK_INVALID_HANDLE;
    ASSERT_EQ(module.openSession(first), CKR_OK);
    ASSERT_EQ(login(module, first, 0), CKR_OK);
    // The first session's identity gives the public keys, in the same keyReferences order the
    // threads index by.
    const auto identity = module.view(first).session->identity;
    std::vector<zentrak::testing::KeyPtr> publicKeys;
    for (auto* reference : identity->keyReferences()) {
        // The duplicate is freed at the end of each iteration. X509_get_pubkey returns its own
        // reference, which KeyPtr frees.
        std::unique_ptr<X509, decltype(&X509_free)> certificate(reference->Certificate.duplicateX509(),
                                                                X509_free);
        publicKeys.emplace_back(X509_get_pubkey(certificate.get()), EVP_PKEY_free);
    }

    // Atomic because all eight threads increment these counters at the same time.
    std::atomic<int> verified{0};
    std::atomic<int> failed{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop variable changes while the threads run;
        // everything else is shared by reference.
        threads.emplace_back([&, t] {
            CK_SESSION_HANDLE session = CK_INVALID_HANDLE;
            // Charging all 200 of this thread's signatures as failed keeps failed plus verified
            // summing to 1600.
            if (module.openSession(session) != CKR_OK) return void(failed += kSignaturesPerThread);
            for (int i = 0; i < kSignaturesPerThread; ++i) {
                // Threads start on different parities: thread 0 begins with the phone key and
                // thread 1 with the Lumora key, so both kinds are signed at once.
                const size_t key = (t + i) % 2;  // phone, Lumora, phone, ...
                CK_MECHANISM mechanism{CKM_SHA256_RSA_PKCS, nullptr, 0};
                std::string data = "documento " + std::to_string(t) + "/" + std::to_string(i);
                // 256 bytes is the size of an RSA 2048 signature. length goes in as the buffer
                // size and comes back as the size written.
                std::vector<unsigned char> signature(256);
                CK_ULONG length = signature.size();
                // The object handle is 950987 for key 0 and 950989 for key 1.
                if (signInit(module, session, &mechanism, 950987 + 2 * key) != CKR_OK ||
                    sign(module, session, reinterpret_cast<CK_BYTE_PTR>(data.data()), data.size(),
                         signature.data(), &length) != CKR_OK) {
                    ++failed;
                    continue;
                }
                // CKM_SHA256_RSA_PKCS hashes inside the module, so the check digests the same
                // bytes with SHA-256 and verifies PKCS#1 against that key.
                const std::vector<unsigned char> bytes(data.begin(), data.end());
                if (zentrak::testing::verifiesPkcs1(publicKeys[key].get(), EVP_sha256(),
                                                    zentrak::testing::digestOf(EVP_sha256(), bytes),
                                                    signature)) {
                    ++verified;
                } else {
                    ++failed;
                }
            }
            closeSession(module, session);
        });
    }
    // Every thread must end before the clock is reset and the counters are read.
    for (auto& thread : threads) thread.join();
    platform::setClock(nullptr);
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(verified, kThreads * kSignaturesPerThread);
}

}  // namespace
}  // namespace zentrak::provider::pkcs11::test
