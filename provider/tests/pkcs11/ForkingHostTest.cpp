// A host that loaded the module and then forks, as servers with worker processes and Python's
// multiprocessing do: the child initialises the module again and signs while the parent goes on
// signing. The sandbox's fake services keep their TLS connections alive, so a connection the two
// processes shared would mix their answers.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "../clients/EnrolledSandbox.h"
#include "platform/clock.h"
#include "zentrak/model/IdentityFile.h"
#include "zentrak/model/KeyReference.h"
#include "zentrak/testing/ScriptedDialogHost.h"
#include "zentrak/testing/SignatureChecks.h"

#define CRYPTOKI_COMPAT
#include <p11-kit/pkcs11.h>

namespace zentrak::provider::pkcs11::test {
namespace {

using Bytes = std::vector<unsigned char>;

// The only slot the module offers; every call in these tests names it.
constexpr CK_SLOT_ID kSlot = 8;
// The private keys of the enrolled identity: the phone's, then the wallet's.
constexpr CK_OBJECT_HANDLE kKeys[] = {950987, 950989};

// Real time, but waits return at once: the phone's polling takes no time.
class NoWaitClock final : public platform::Clock {
public:
    std::chrono::steady_clock::time_point steadyNow() override { return std::chrono::steady_clock::now(); }
    std::chrono::system_clock::time_point systemNow() override { return std::chrono::system_clock::now(); }
    // Installed for each test in SetUp and cleared in TearDown; a forked child inherits it with
    // the rest of the parent's memory.
    void sleepFor(std::chrono::milliseconds) override {}
};

// One byte through a pipe: the other process has got somewhere.
class Signal {
public:
    // If the pipe cannot be made, both ends are -1: raise then writes nothing, and await gets a
    // failed read and returns false, which the tests' ASSERT_TRUE turns into a failure.
    Signal() {
        if (::pipe(ends_) != 0) ends_[0] = ends_[1] = -1;
    }
    ~Signal() {
        for (int end : ends_)
            if (end >= 0) ::close(end);
    }
    void raise() { (void)!::write(ends_[1], "x", 1); }
    // Blocks until a byte arrives; returns false when read reports end of file or an error instead
    // of one byte.
    bool await() {
        char byte;
        return ::read(ends_[0], &byte, 1) == 1;
    }

private:
    int ends_[2];
};

// What a child reports through a pipe: one text, read whole once the child has ended.
class Report {
public:
    Report() {
        if (::pipe(ends_) != 0) ends_[0] = ends_[1] = -1;
    }
    ~Report() {
        for (int end : ends_)
            if (end >= 0) ::close(end);
    }
    void write(const std::string& text) {
        // Loops because a pipe write may take only part of the text; it stops at the first failing
        // or empty write and leaves the rest unsent.
        for (size_t done = 0; done < text.size();) {
            const ssize_t n = ::write(ends_[1], text.data() + done, text.size() - done);
            if (n <= 0) return;
            done += static_cast<size_t>(n);
        }
    }
    // Call in the parent after the fork.
    std::string readAll() {
        ::close(ends_[1]);
        // The parent's own write end must be closed first: read reports end of file only once no
        // process holds a write end, which happens when the child exits.
        ends_[1] = -1;
        std::string text;
        char buffer[4096];
        // Reads in 4096-byte chunks until end of file or an error.
        for (ssize_t n; (n = ::read(ends_[0], buffer, sizeof buffer)) > 0;) text.append(buffer, n);
        return text;
    }

private:
    int ends_[2];
};

// Two lowercase digits per byte, high nibble first; for example, 0x3f becomes 3f. Signatures
// travel through the report's text lines in this form.
std::string hex(const Bytes& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (unsigned char b : bytes) {
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    return text;
}

// Inverse of hex, taking two characters at a time; an odd trailing character is dropped, and an
// empty text gives no bytes.
Bytes unhex(const std::string& text) {
    Bytes bytes;
    for (size_t i = 0; i + 1 < text.size(); i += 2)
        bytes.push_back(std::stoi(text.substr(i, 2), nullptr, 16));
    return bytes;
}

class ForkingHost : public ::testing::Test {
protected:
    // One enrolled sandbox is shared by every test of the suite, created before the first and
    // deleted after the last.
    static void SetUpTestSuite() { enrolled_ = new EnrolledSandbox(); }
    static void TearDownTestSuite() {
        delete enrolled_;
        enrolled_ = nullptr;
    }

    void SetUp() override {
        platform::setClock(std::make_shared<NoWaitClock>());
        // RTLD_NODELETE keeps the library mapped for the rest of the process; this fixture never
        // closes it.
        library_ = ::dlopen(ZENTRAK_PROVIDER_LIBRARY, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
        ASSERT_NE(library_, nullptr) << ::dlerror();
        const auto getFunctionList =
            reinterpret_cast<CK_RV (*)(CK_FUNCTION_LIST_PTR_PTR)>(::dlsym(library_, "C_GetFunctionList"));
        ASSERT_NE(getFunctionList, nullptr);
        ASSERT_EQ(getFunctionList(&p11_), CKR_OK);
        ASSERT_EQ(p11_->C_Initialize(nullptr), CKR_OK);
        session_ = openLoggedInSession();
        ASSERT_NE(session_, CK_INVALID_HANDLE);

        // The public keys are taken from the certificates of the identity's key references, in
        // their order; verifies pairs them by index with the private handles in kKeys.
        const auto identity = model::loadIdentity();
        for (auto* reference : identity->keyReferences()) {
            std::unique_ptr<X509, decltype(&X509_free)> certificate(reference->Certificate.duplicateX509(),
                                                                    X509_free);
            publicKeys_.emplace_back(X509_get_pubkey(certificate.get()), EVP_PKEY_free);
        }
        ASSERT_EQ(publicKeys_.size(), 2u);

        // One approval of the wallet's key: from here on its session token is cached in the module.
        const auto& credentials = enrolled_->credentials();
        // The script enters the PIN and the one-time code and confirms; it stays in scope for both
        // signatures below.
        zentrak::testing::ScriptedDialogHost host("dialog 9\ntype 1002 " + credentials.at("lumora.pin") +
                                                  "\ntype 1003 " + credentials.at("lumora.otp") +
                                                  "\npress ok\n");
        // Signing with both keys here means the connections and the cached token exist in the
        // parent before any test forks.
        for (size_t key = 0; key < 2; ++key) {
            Bytes signature;
            ASSERT_EQ(sign(session_, key, "before the fork", signature), CKR_OK);
            ASSERT_TRUE(verifies(key, "before the fork", signature));
        }
    }

    void TearDown() override {
        if (p11_) {
            // Sessions are closed before finalising, so the next test's C_Initialize starts on a
            // module with none open.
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
        // A login refused as already done still yields the session; any other failure gives
        // CK_INVALID_HANDLE, which SetUp and the threaded test check.
        return login == CKR_OK || login == CKR_USER_ALREADY_LOGGED_IN ? session : CK_INVALID_HANDLE;
    }

    CK_RV sign(CK_SESSION_HANDLE session, size_t key, const std::string& data, Bytes& signature) {
        CK_MECHANISM mechanism{CKM_SHA256_RSA_PKCS, nullptr, 0};
        if (const CK_RV rv = p11_->C_SignInit(session, &mechanism, kKeys[key]); rv != CKR_OK) return rv;
        // 256 bytes hold a signature from a 2048-bit RSA key (2048 / 8); on success the vector is
        // cut to the length returned, and on failure it is emptied.
        signature.assign(256, 0);
        CK_ULONG length = signature.size();
        const CK_RV rv = p11_->C_Sign(session, reinterpret_cast<CK_BYTE_PTR>(const_cast<char*>(data.data())),
                                      data.size(), signature.data(), &length);
        signature.resize(rv == CKR_OK ? length : 0);
        return rv;
    }

    // Checks with the public key of the same index over SHA-256 of the data, matching the
    // CKM_SHA256_RSA_PKCS mechanism that sign uses.
    bool verifies(size_t key, const std::string& data, const Bytes& signature) {
        return zentrak::testing::verifiesPkcs1(
            publicKeys_[key].get(), EVP_sha256(),
            zentrak::testing::digestOf(EVP_sha256(), Bytes(data.begin(), data.end())), signature);
    }

    // In the child: what the module looks like after the fork, then, once told to go, a signature with
    // each key. Every line is "<what> <value>"; the child ends without running the parent's exit code.
    [[noreturn]] void childSigns(Signal& ready, Signal& go, Report& report, const std::string& data) {
        std::string lines;
        CK_INFO info;
        // Called before C_Initialize: in the forked child the module must report itself
        // uninitialised, which the tests compare with CKR_CRYPTOKI_NOT_INITIALIZED.
        lines += "info-before-initialize " + std::to_string(p11_->C_GetInfo(&info)) + "\n";
        lines += "initialize " + std::to_string(p11_->C_Initialize(nullptr)) + "\n";
        CK_SESSION_INFO sessionInfo;
        // The parent's session handle, copied across the fork, must not be valid in the child.
        lines += "parent-session " + std::to_string(p11_->C_GetSessionInfo(session_, &sessionInfo)) + "\n";
        CK_TOKEN_INFO token;
        p11_->C_GetTokenInfo(kSlot, &token);
        // The result of C_GetTokenInfo is not checked; the count read here must be 0, before the
        // child opens its own session.
        lines += "sessions " + std::to_string(token.ulSessionCount) + "\n";
        const CK_SESSION_HANDLE session = openLoggedInSession();
        // The session is opened before ready is raised, so the parent sends go and starts its own
        // signing only once the child is set to sign, and both sign at nearly the same moment.
        ready.raise();
        go.await();
        for (size_t key = 0; key < 2; ++key) {
            Bytes signature;
            const CK_RV rv = sign(session, key, data, signature);
            lines += "sign" + std::to_string(key) + " " + std::to_string(rv) + " " + hex(signature) + "\n";
        }
        // All lines go out in one write after signing; the parent's readAll keeps reading until
        // the child's exit closes its write end.
        report.write(lines);
        ::_exit(0);
    }

    static std::string field(const std::string& lines, const std::string& name) {
        const std::string all = "\n" + lines;
        const auto at = all.find("\n" + name + " ");
        if (at == std::string::npos) return "missing";
        // Skips the leading newline and the space after the name: for the single line initialize
        // 0, at is 0, the name has 10 characters and start is 12, the index of the 0.
        const auto start = at + name.size() + 2;
        return all.substr(start, all.find('\n', start) - start);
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
        // Key 1 is the wallet's, whose token SetUp cached; signing with it just before the fork
        // leaves that connection open in the parent, so the child inherits it.
        ASSERT_EQ(sign(session_, 1, "warm", warm), CKR_OK);

        Signal ready, go;
        Report report;
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // The child never returns from here: childSigns ends it with _exit.
        if (child == 0) childSigns(ready, go, report, childData);

        // Waits until the child is ready, then lets it sign while the parent signs with both keys
        // in the same moment.
        ASSERT_TRUE(ready.await());
        go.raise();
        Bytes parentSignatures[2];
        CK_RV parentResults[2];
        for (size_t key = 0; key < 2; ++key)
            parentResults[key] = sign(session_, key, parentData, parentSignatures[key]);
        // Read before waitpid: readAll returns once the child has exited and its write end is
        // closed.
        const std::string lines = report.readAll();
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // A child killed by a signal or exiting with a non-zero code fails here, with its status
        // printed.
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

        EXPECT_EQ(field(lines, "info-before-initialize"), std::to_string(CKR_CRYPTOKI_NOT_INITIALIZED))
            << lines;
        EXPECT_EQ(field(lines, "initialize"), std::to_string(CKR_OK)) << lines;
        EXPECT_EQ(field(lines, "parent-session"), std::to_string(CKR_SESSION_HANDLE_INVALID)) << lines;
        EXPECT_EQ(field(lines, "sessions"), "0") << lines;
        for (size_t key = 0; key < 2; ++key) {
            SCOPED_TRACE("key " + std::to_string(key));
            EXPECT_EQ(parentResults[key], CKR_OK);
            EXPECT_TRUE(verifies(key, parentData, parentSignatures[key]));
            const std::string signed_ = field(lines, "sign" + std::to_string(key));
            // The line is sign, the key index, the result code and the hex signature; the value
            // must start with CKR_OK's 0 and a space, and the rest is decoded as the signature.
            ASSERT_EQ(signed_.substr(0, 2), "0 ") << lines;
            EXPECT_TRUE(verifies(key, childData, unhex(signed_.substr(2))));
        }
    }
}

TEST_F(ForkingHost, AForkWhileAnotherThreadSignsLeavesTheChildNothingHeld) {
    // Another thread of the host signs without pause while the main thread forks: whatever it holds
    // at that moment, a child must still initialise and sign, and the thread must go on.
    std::atomic<bool> stop{false};
    std::atomic<int> signedMeanwhile{0};
    std::atomic<int> failedMeanwhile{0};
    // The busy thread has a session of its own, so its operations never share the main session's
    // state.
    const CK_SESSION_HANDLE busySession = openLoggedInSession();
    ASSERT_NE(busySession, CK_INVALID_HANDLE);
    std::thread busy([&] {
        for (int i = 0; !stop; ++i) {
            Bytes signature;
            const std::string data = "busy " + std::to_string(i);
            // i % 2 alternates between the two keys; a failed call and a signature that does not
            // verify count alike as failures.
            if (sign(busySession, i % 2, data, signature) == CKR_OK && verifies(i % 2, data, signature))
                ++signedMeanwhile;
            else
                ++failedMeanwhile;
        }
    });
    // Until the thread has signed once more (or failed).
    const auto busyHasSigned = [&] {
        // Spins until either counter moves, so each fork comes after the thread has finished at
        // least one more signature since the previous round.
        const int before = signedMeanwhile + failedMeanwhile;
        while (signedMeanwhile + failedMeanwhile == before) std::this_thread::yield();
    };
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        busyHasSigned();
        Signal ready, go;
        Report report;
        const std::string data = "child " + std::to_string(round);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) childSigns(ready, go, report, data);
        ASSERT_TRUE(ready.await());
        go.raise();
        const std::string lines = report.readAll();
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        for (size_t key = 0; key < 2; ++key) {
            const std::string signed_ = field(lines, "sign" + std::to_string(key));
            ASSERT_EQ(signed_.substr(0, 2), "0 ") << lines;
            EXPECT_TRUE(verifies(key, data, unhex(signed_.substr(2))));
        }
    }
    // One more signature after the last child shows the thread kept working after every fork; only
    // then is it stopped.
    busyHasSigned();
    stop = true;
    busy.join();
    // Any failed or unverified signature from the thread fails the test, and the number signed is
    // printed with the failure.
    EXPECT_EQ(failedMeanwhile.load(), 0) << signedMeanwhile << " signed";
}

}  // namespace
}  // namespace zentrak::provider::pkcs11::test
