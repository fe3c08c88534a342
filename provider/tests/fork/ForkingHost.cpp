// A host that loaded the provider and forks, as servers with worker processes and Python's
// multiprocessing do. It signs with each key, then, round after round, forks: the child (after
// C_Initialize, or with handles of its own for the key storage provider) and the parent sign at the same
// moment. A process of its own, so that nothing but the host's own threads run when it forks.
//
//   zentrak-forking-host pkcs11 <library> <rounds> [busy]
//   zentrak-forking-host ksp <image folder> <rounds> <phone key name> <wallet key name>
//
// busy: another thread of the parent signs without pause meanwhile. Standard output, one line each:
//   sign <who> <round> <key> <status> <prompted> <signature in hex>   who: before, warm, parent, child, busy
//   child <round> <what> <value>                             the child's view of the module, and how
//                                                            many of the parent's connections it holds
// The data signed is "<who> <round>" (round 0 for "before", the count for "busy"; "warm" just before a
// fork); the exit status is
// 0 unless the host itself failed.
#include <dirent.h>
#include <dlfcn.h>
#include <openssl/evp.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../support/ForkedChild.h"
#include "platform/clock.h"
#include "platform/text.h"
#include "zentrak/testing/HexText.h"
#include "zentrak/testing/RouterPlayer.h"
#include "zentrak/testing/SignatureChecks.h"

#define CRYPTOKI_COMPAT
#include <p11-kit/pkcs11.h>

namespace {

using zentrak::provider::test::endedWell;
using zentrak::provider::test::forkChild;
using zentrak::provider::test::Report;
using zentrak::provider::test::Signal;
using Bytes = std::vector<unsigned char>;

// Real time, but waits return at once: the phone's polling takes no time.
class NoWaitClock final : public platform::Clock {
public:
    std::chrono::steady_clock::time_point steadyNow() override { return std::chrono::steady_clock::now(); }
    std::chrono::system_clock::time_point systemNow() override { return std::chrono::system_clock::now(); }
    void sleepFor(std::chrono::milliseconds) override {}
};

struct Signature {
    long status = -1;
    bool prompted = false;  // the key storage provider asked the router for its prompt
    Bytes bytes;
};

std::string line(const std::string& who, int round, size_t key, const Signature& signature) {
    return "sign " + who + " " + std::to_string(round) + " " + std::to_string(key) + " " +
           std::to_string(signature.status) + " " + (signature.prompted ? "1 " : "0 ") +
           zentrak::testing::hexOf(signature.bytes);
}

// One face of the provider as the host drives it.
class Face {
public:
    virtual ~Face() = default;
    // A signature with key 0 (the phone's) or 1 (the wallet's), through this process's handles.
    virtual Signature sign(size_t key, const std::string& data) = 0;
    // In the child: what it sees of the parent's handles, then handles of its own.
    virtual void startInChild(Report& report) = 0;
    // A second set of handles for another thread.
    virtual std::unique_ptr<Face> another() = 0;
};

class Pkcs11Face final : public Face {
public:
    explicit Pkcs11Face(CK_FUNCTION_LIST_PTR p11) : p11_(p11) { session_ = open(); }

    Signature sign(size_t key, const std::string& data) override {
        static constexpr CK_OBJECT_HANDLE kKeys[] = {950987, 950989};
        Signature signature;
        CK_MECHANISM mechanism{CKM_SHA256_RSA_PKCS, nullptr, 0};
        signature.status = static_cast<long>(p11_->C_SignInit(session_, &mechanism, kKeys[key]));
        if (signature.status != CKR_OK) return signature;
        signature.bytes.assign(512, 0);
        CK_ULONG length = signature.bytes.size();
        signature.status = static_cast<long>(
            p11_->C_Sign(session_, reinterpret_cast<CK_BYTE_PTR>(const_cast<char*>(data.data())), data.size(),
                         signature.bytes.data(), &length));
        signature.bytes.resize(signature.status == CKR_OK ? length : 0);
        return signature;
    }

    void startInChild(Report& report) override {
        CK_INFO info;
        report.add("info-before-initialize", std::to_string(p11_->C_GetInfo(&info)));
        report.add("initialize", std::to_string(p11_->C_Initialize(nullptr)));
        CK_SESSION_INFO sessionInfo;
        report.add("parent-session", std::to_string(p11_->C_GetSessionInfo(session_, &sessionInfo)));
        CK_TOKEN_INFO token{};
        p11_->C_GetTokenInfo(kSlot, &token);
        report.add("sessions", std::to_string(token.ulSessionCount));
        session_ = open();
    }

    std::unique_ptr<Face> another() override { return std::make_unique<Pkcs11Face>(p11_); }

private:
    static constexpr CK_SLOT_ID kSlot = 8;

    CK_SESSION_HANDLE open() {
        CK_SESSION_HANDLE session = CK_INVALID_HANDLE;
        p11_->C_OpenSession(kSlot, CKF_SERIAL_SESSION, nullptr, nullptr, &session);
        p11_->C_Login(session, CKU_USER, nullptr, 0);  // one login for all sessions: may be in already
        return session;
    }

    CK_FUNCTION_LIST_PTR p11_;
    CK_SESSION_HANDLE session_;
};

class KspFace final : public Face {
public:
    KspFace(zentrak::testing::RouterPlayer& router, std::vector<std::u16string> keyNames)
        : router_(router), keyNames_(std::move(keyNames)) {
        open();
    }

    Signature sign(size_t key, const std::string& data) override {
        const Bytes hash = zentrak::testing::digestOf(EVP_sha256(), Bytes(data.begin(), data.end()));
        const auto signing = router_.signHash(provider_, keys_[key], u"SHA256", hash);
        return {static_cast<long>(signing.status), signing.prompted, signing.signature};
    }

    void startInChild(Report& report) override {
        report.add("parent-key", std::to_string(router_.table().FreeKey(provider_, keys_[0])));
        open();
    }

    std::unique_ptr<Face> another() override { return std::make_unique<KspFace>(router_, keyNames_); }

private:
    void open() {
        router_.openProvider(provider_);
        keys_.assign(keyNames_.size(), 0);
        for (size_t key = 0; key < keyNames_.size(); ++key)
            router_.openKey(provider_, keyNames_[key], keys_[key]);
    }

    zentrak::testing::RouterPlayer& router_;
    std::vector<std::u16string> keyNames_;
    NCRYPT_PROV_HANDLE provider_ = 0;
    std::vector<NCRYPT_KEY_HANDLE> keys_;
};

// The connected TCP sockets of this process, by inode.
std::set<ino_t> connections() {
    std::set<ino_t> found;
    DIR* folder = ::opendir("/proc/self/fd");
    if (!folder) return found;
    while (const dirent* entry = ::readdir(folder)) {
        const int fd = std::atoi(entry->d_name);
        sockaddr_storage peer{};
        socklen_t length = sizeof peer;
        struct stat status {};
        if (fd != ::dirfd(folder) && ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) == 0 &&
            (peer.ss_family == AF_INET || peer.ss_family == AF_INET6) && ::fstat(fd, &status) == 0)
            found.insert(status.st_ino);
    }
    ::closedir(folder);
    return found;
}

// Forks once: the child's and the parent's signatures, made once both are ready.
bool forkRound(Face& face, int round, std::vector<std::string>& out) {
    // The parent's connections are warm when it forks.
    out.push_back(line("warm", round, 1, face.sign(1, "warm " + std::to_string(round))));
    Signal ready, go;
    Report report;
    const pid_t child = forkChild([&] {
        const std::set<ino_t> inherited = connections();
        face.startInChild(report);
        ready.raise();
        go.await();
        for (size_t key = 0; key < 2; ++key)
            report.add("line", line("child", round, key, face.sign(key, "child " + std::to_string(round))));
        // The parent's connections are the parent's: the child has closed its copies.
        size_t left = 0;
        for (ino_t connection : connections()) left += inherited.count(connection);
        report.add("inherited-connections-left", std::to_string(left));
        report.send();
        return 0;
    });
    if (child < 0 || !ready.await()) return false;
    go.raise();
    for (size_t key = 0; key < 2; ++key)
        out.push_back(line("parent", round, key, face.sign(key, "parent " + std::to_string(round))));
    report.receive();
    if (!endedWell(child)) return false;
    std::istringstream lines(report.lines());
    for (std::string text; std::getline(lines, text);) {
        if (text.rfind("line ", 0) == 0)
            out.push_back(text.substr(5));
        else
            out.push_back("child " + std::to_string(round) + " " + text);
    }
    return true;
}

int run(Face& face, int rounds, bool busy) {
    std::vector<std::string> out;
    for (size_t key = 0; key < 2; ++key) out.push_back(line("before", 0, key, face.sign(key, "before 0")));

    std::atomic<bool> stop{false};
    std::atomic<int> signedMeanwhile{0};
    std::mutex busyMutex;
    std::vector<std::string> busyLines;
    std::thread thread;
    std::unique_ptr<Face> busyFace;
    if (busy) {
        busyFace = face.another();
        thread = std::thread([&] {
            for (int count = 0; !stop; ++count) {
                const Signature signature = busyFace->sign(count % 2, "busy " + std::to_string(count));
                std::lock_guard<std::mutex> lock(busyMutex);
                busyLines.push_back(line("busy", count, count % 2, signature));
                ++signedMeanwhile;
            }
        });
    }
    // Each fork comes while the busy thread is somewhere in a signature.
    const auto busyHasSigned = [&] {
        const int before = signedMeanwhile;
        while (busy && signedMeanwhile == before) std::this_thread::yield();
    };
    bool ok = true;
    for (int round = 1; ok && round <= rounds; ++round) {
        busyHasSigned();
        ok = forkRound(face, round, out);
    }
    busyHasSigned();
    stop = true;
    if (thread.joinable()) thread.join();
    for (const auto& text : out) std::cout << text << "\n";
    for (const auto& text : busyLines) std::cout << text << "\n";
    std::cout.flush();
    return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    if (arguments.size() < 3) {
        std::cerr << "usage: zentrak-forking-host pkcs11 <library> <rounds> [busy]\n"
                     "       zentrak-forking-host ksp <image folder> <rounds> <phone key> <wallet key>\n";
        return 2;
    }
    platform::setClock(std::make_shared<NoWaitClock>());
    const int rounds = std::stoi(arguments[2]);
    if (arguments[0] == "pkcs11") {
        void* library = ::dlopen(arguments[1].c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
        if (!library) return 2;
        const auto getFunctionList =
            reinterpret_cast<CK_RV (*)(CK_FUNCTION_LIST_PTR_PTR)>(::dlsym(library, "C_GetFunctionList"));
        CK_FUNCTION_LIST_PTR p11 = nullptr;
        if (!getFunctionList || getFunctionList(&p11) != CKR_OK || p11->C_Initialize(nullptr) != CKR_OK)
            return 2;
        Pkcs11Face face(p11);
        return run(face, rounds, arguments.size() > 3 && arguments[3] == "busy");
    }
    if (arguments[0] == "ksp" && arguments.size() == 5) {
        zentrak::testing::RouterPlayer router(arguments[1]);
        KspFace face(router, {platform::utf8ToUtf16(arguments[3]), platform::utf8ToUtf16(arguments[4])});
        return run(face, rounds, false);
    }
    return 2;
}
