// A host that loaded the provider and forks, as servers with worker processes and Python's
// multiprocessing do. A process of its own, so that nothing but the host's own threads run when it forks.
//
//   zentrak-forking-host pkcs11 <library> <rounds> [busy]
//   zentrak-forking-host ksp <image folder> <rounds> <phone key name> <wallet key name>
//
// It signs with each key, then, round after round, forks: the child (after C_Initialize, or with handles
// of its own for the key storage provider) and the parent sign at the same moment. busy: another thread
// of the parent signs without pause meanwhile.
//
//   zentrak-forking-host first-calls pkcs11 <library> <threads> <children> <delay in microseconds>
//   zentrak-forking-host first-calls ksp <image folder> <phone key name> <threads> <children> <delay>
//
// The host has made no call yet: its threads make the module's first calls and sign with the phone's
// key while, the delay after they start, the host forks children in a row. Each child starts the
// module afresh and signs with the phone's key. A child that has not reported after a generous wait is
// hung: its stacks go to standard error and it is killed.
//
//   zentrak-forking-host daemon <library>
//
// The host signs with each key, then forks a child that daemonises: it closes every descriptor it
// inherited, opens files of its own (which take the numbers the parent's connections had) and signs
// with each key; the parent signs again once the child has ended.
//
//   zentrak-forking-host held-dialog <library> <seconds>
//
// A thread signs with the wallet's key while the dialog host holds (reads nothing), so the thread's
// write of the dialog waits; once the dialog host has logged its hold, the host forks, and releases the
// dialog host only when the fork has returned. The child initialises the module and signs with the
// phone's key; the thread's signature completes once the dialog is answered. A fork that has not
// returned after <seconds> is hung: the host's stacks go to standard error and the dialog host is
// released all the same.
//
// Standard output, one line each:
//   sign <who> <round> <key> <status> <prompted> <signature in hex>
//       who: before, warm, parent, child, busy, thread, held
//   child <round> <what> <value>     the child's view of the module and of its own descriptors
//   fork <what> <value>              held-dialog: returned-before-release 0|1, milliseconds <n>
// The data signed is "<who> <round>" (round 0 for "before", the count for "busy", the thread's or the
// child's number for "thread" and "child" in first-calls; "warm" just before a fork); the exit status
// is 0 unless the host itself failed.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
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

// Long enough for a child on a very busy machine; a child still silent then is hung.
constexpr std::chrono::seconds kChildBound{180};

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

// What the host signs: the data, and its SHA-256 digest for a face that signs a hash. The digest is
// made where the host hashes the data itself, unless it was made in advance: OpenSSL keeps no fork
// handlers, so a host thread inside OpenSSL when another thread forks leaves the child OpenSSL's locks
// held. A host whose threads hash while it forks must therefore hash before those threads start.
struct Signable {
    // Plain data converts: most signatures are made where nothing forks beside them.
    Signable(std::string text) : data(std::move(text)) {}
    Signable(const char* text) : data(text) {}
    static Signable digested(std::string text) {
        Signable signable(std::move(text));
        signable.sha256 = signable.digest();
        return signable;
    }
    Bytes digest() const {
        return sha256 ? *sha256 : zentrak::testing::digestOf(EVP_sha256(), Bytes(data.begin(), data.end()));
    }

    std::string data;
    std::optional<Bytes> sha256;
};

// One face of the provider as the host drives it.
class Face {
public:
    virtual ~Face() = default;
    // A signature with key 0 (the phone's) or 1 (the wallet's), through this process's handles.
    virtual Signature sign(size_t key, const Signable& what) = 0;
    // In the child: what it sees of the parent's handles, then handles of its own.
    virtual void startInChild(Report& report) = 0;
    // A second set of handles for another thread.
    virtual std::unique_ptr<Face> another() = 0;
};

class Pkcs11Face final : public Face {
public:
    explicit Pkcs11Face(CK_FUNCTION_LIST_PTR p11) : p11_(p11) { session_ = open(); }

    Signature sign(size_t key, const Signable& what) override {
        static constexpr CK_OBJECT_HANDLE kKeys[] = {950987, 950989};
        const std::string& data = what.data;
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

    // A session, logged in, that has searched the private keys as a client does before it signs.
    CK_SESSION_HANDLE open() {
        CK_SESSION_HANDLE session = CK_INVALID_HANDLE;
        p11_->C_OpenSession(kSlot, CKF_SERIAL_SESSION, nullptr, nullptr, &session);
        p11_->C_Login(session, CKU_USER, nullptr, 0);  // one login for all sessions: may be in already
        CK_OBJECT_CLASS privateKey = CKO_PRIVATE_KEY;
        CK_ATTRIBUTE search{CKA_CLASS, &privateKey, sizeof privateKey};
        if (p11_->C_FindObjectsInit(session, &search, 1) == CKR_OK) {
            CK_OBJECT_HANDLE found[4];
            CK_ULONG count = 0;
            p11_->C_FindObjects(session, found, 4, &count);
            p11_->C_FindObjectsFinal(session);
        }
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

    Signature sign(size_t key, const Signable& what) override {
        const auto signing = router_.signHash(provider_, keys_[key], u"SHA256", what.digest());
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

// The connected TCP sockets of this process: descriptor -> inode.
std::map<int, ino_t> connections() {
    std::map<int, ino_t> found;
    DIR* folder = ::opendir("/proc/self/fd");
    if (!folder) return found;
    while (const dirent* entry = ::readdir(folder)) {
        const int fd = std::atoi(entry->d_name);
        sockaddr_storage peer{};
        socklen_t length = sizeof peer;
        struct stat status {};
        if (fd != ::dirfd(folder) && ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) == 0 &&
            (peer.ss_family == AF_INET || peer.ss_family == AF_INET6) && ::fstat(fd, &status) == 0)
            found[fd] = status.st_ino;
    }
    ::closedir(folder);
    return found;
}

// Writes the stacks of a hung child to standard error, if gdb is there to read them.
void printStacks(pid_t pid) {
    const std::string process = std::to_string(pid);
    std::vector<std::string> words{"gdb", "-p", process, "-batch", "-nx", "-ex", "thread apply all bt"};
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, 2, 1);
    pid_t debugger = -1;
    if (::posix_spawnp(&debugger, "gdb", &actions, nullptr, argv.data(), environ) == 0)
        ::waitpid(debugger, nullptr, 0);
    else
        std::cerr << "no gdb to show the stacks of " << pid << "\n";
    ::posix_spawn_file_actions_destroy(&actions);
}

// Waits a bounded time for the child's report; a child still silent then is hung and killed.
bool awaitChild(pid_t child, Report& report, int number, std::vector<std::string>& out) {
    if (!report.receiveWithin(kChildBound)) {
        std::cerr << "child " << number << " (" << child << ") is hung\n";
        printStacks(child);
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        out.push_back("child " + std::to_string(number) + " hung 1");
        return false;
    }
    const bool ended = endedWell(child);
    std::istringstream lines(report.lines());
    for (std::string text; std::getline(lines, text);) {
        if (text.rfind("line ", 0) == 0)
            out.push_back(text.substr(5));
        else
            out.push_back("child " + std::to_string(number) + " " + text);
    }
    return ended;
}

// Forks once: the child's and the parent's signatures, made once both are ready.
bool forkRound(Face& face, int round, std::vector<std::string>& out) {
    // The parent's connections are warm when it forks.
    out.push_back(line("warm", round, 1, face.sign(1, "warm " + std::to_string(round))));
    Signal ready, go;
    Report report;
    const pid_t child = forkChild([&] {
        std::set<ino_t> inherited;
        for (const auto& [fd, inode] : connections()) inherited.insert(inode);
        face.startInChild(report);
        ready.raise();
        go.await();
        for (size_t key = 0; key < 2; ++key)
            report.add("line", line("child", round, key, face.sign(key, "child " + std::to_string(round))));
        // The parent's connections are the parent's: the child has closed its copies.
        size_t left = 0;
        for (const auto& [fd, inode] : connections()) left += inherited.count(inode);
        report.add("inherited-connections-left", std::to_string(left));
        report.send();
        return 0;
    });
    if (child < 0 || !ready.await()) return false;
    go.raise();
    for (size_t key = 0; key < 2; ++key)
        out.push_back(line("parent", round, key, face.sign(key, "parent " + std::to_string(round))));
    return awaitChild(child, report, round, out);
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

// start makes the calls that come before a signature (report: the child's, where it tells how the
// module started) and gives the face to sign with.
using Start = std::function<std::unique_ptr<Face>(Report* report)>;

int firstCalls(const Start& start, int threads, int children, std::chrono::microseconds delay) {
    std::vector<std::string> out(static_cast<size_t>(threads));
    std::vector<std::thread> signers;
    for (int number = 0; number < threads; ++number) {
        // The data is hashed now: once the threads run, only the module's calls may be under way.
        signers.emplace_back([&, number, what = Signable::digested("thread " + std::to_string(number))] {
            std::unique_ptr<Face> face = start(nullptr);
            out[static_cast<size_t>(number)] = line("thread", number, 0, face->sign(0, what));
        });
    }
    // The fork comes at this moment, wherever the threads' first calls have got to: any moment will do.
    std::this_thread::sleep_for(delay);
    std::vector<std::unique_ptr<Report>> reports;
    std::vector<pid_t> pids;
    for (int number = 0; number < children; ++number) {
        reports.push_back(std::make_unique<Report>());
        Report& report = *reports.back();
        pids.push_back(forkChild([&] {
            ::prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY);  // so that the stacks of a hung child can be read
            std::unique_ptr<Face> face = start(&report);
            report.add("line", line("child", number, 0, face->sign(0, "child " + std::to_string(number))));
            report.send();
            return 0;
        }));
        report.forked();
    }
    bool ok = true;
    for (int number = 0; number < children; ++number)
        ok = pids[static_cast<size_t>(number)] > 0 &&
             awaitChild(pids[static_cast<size_t>(number)], *reports[static_cast<size_t>(number)], number,
                        out) &&
             ok;
    for (auto& signer : signers) signer.join();
    for (const auto& text : out) std::cout << text << "\n";
    std::cout.flush();
    return ok ? 0 : 1;
}

// A file a daemon opened, and what it wrote into it.
struct OwnFile {
    int fd;
    ino_t inode;
    std::string contents;
};

// In the daemonising child: every inherited descriptor closed, files of its own in their places.
std::vector<OwnFile> daemonise(Report& report, const std::string& folder) {
    const std::map<int, ino_t> inherited = connections();
    int highest = 2;
    for (const auto& [fd, inode] : inherited) highest = std::max(highest, fd);
    report.moveSendingEnd(highest + 64);
    for (int fd = 0; fd < report.sendingEnd(); ++fd) ::close(fd);
    std::vector<OwnFile> files;
    for (int k = 0; k <= highest; ++k) {
        const std::string path = folder + "/own-" + std::to_string(k);
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        struct stat status {};
        if (fd < 0 || ::fstat(fd, &status) != 0) break;
        const std::string contents = "the daemon's own file " + std::to_string(k) + "\n";
        if (::write(fd, contents.data(), contents.size()) != static_cast<ssize_t>(contents.size())) break;
        files.push_back({fd, status.st_ino, contents});
    }
    size_t taken = 0;
    for (const auto& [fd, inode] : inherited)
        for (const OwnFile& file : files) taken += file.fd == fd;
    report.add("connections-inherited", std::to_string(inherited.size()));
    report.add("connection-numbers-now-files", std::to_string(taken));
    return files;
}

// Whether each file is still the daemon's own, holding exactly what it wrote.
size_t intactFiles(const std::vector<OwnFile>& files) {
    size_t intact = 0;
    for (const OwnFile& file : files) {
        struct stat status {};
        std::string read(file.contents.size() + 16, '\0');
        const ssize_t n = ::pread(file.fd, read.data(), read.size(), 0);
        intact += ::fstat(file.fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_ino == file.inode &&
                  n >= 0 && read.substr(0, static_cast<size_t>(n)) == file.contents;
    }
    return intact;
}

int daemonChild(Face& face, const std::string& folder) {
    std::vector<std::string> out;
    for (size_t key = 0; key < 2; ++key) out.push_back(line("before", 0, key, face.sign(key, "before 0")));
    Report report;
    const pid_t child = forkChild([&] {
        const std::vector<OwnFile> files = daemonise(report, folder);
        face.startInChild(report);
        for (size_t key = 0; key < 2; ++key)
            report.add("line", line("child", 1, key, face.sign(key, "child 1")));
        report.add("files", std::to_string(files.size()));
        report.add("files-intact", std::to_string(intactFiles(files)));
        report.send();
        return 0;
    });
    bool ok = child > 0 && awaitChild(child, report, 1, out);
    for (size_t key = 0; key < 2; ++key) out.push_back(line("parent", 1, key, face.sign(key, "parent 1")));
    for (const auto& text : out) std::cout << text << "\n";
    std::cout.flush();
    return ok ? 0 : 1;
}

// The scripted dialog host's log has a line starting with prefix, waiting at most a minute for it.
bool dialogLogHas(const std::string& prefix) {
    const char* log = std::getenv("ZENTRAK_DIALOG_LOG");
    const auto givingUp = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (log && std::chrono::steady_clock::now() < givingUp) {
        std::ifstream lines(log);
        for (std::string text; std::getline(lines, text);)
            if (text.rfind(prefix, 0) == 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// Lets a scripted dialog host that holds read again.
void releaseDialogHost() {
    const char* script = std::getenv("ZENTRAK_DIALOG_SCRIPT");
    const std::string path = script ? std::string(script) + ".release" : std::string();
    const int fifo = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fifo < 0 || ::write(fifo, "x", 1) != 1) std::cerr << "cannot release the dialog host\n";
    if (fifo >= 0) ::close(fifo);
}

int heldDialog(Face& face, std::chrono::seconds bound) {
    ::prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY);  // so that the stacks of a hung fork can be read
    // The watchdog starts first: when the host forks, its threads wait, none allocates.
    std::mutex mutex;
    std::condition_variable changed;
    bool forking = false, returned = false, released = false;
    std::thread watchdog([&] {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return forking; });
        if (changed.wait_for(lock, bound, [&] { return returned; })) return;
        std::cerr << "the fork has not returned after " << bound.count() << " s\n";
        printStacks(::getpid());
        released = true;
        releaseDialogHost();
    });
    Signature held;
    std::thread signer([&] { held = face.sign(1, "held 1"); });
    bool ok = dialogLogHas("hold ");
    if (!ok) std::cerr << "the dialog host never held\n";

    std::vector<std::string> out;
    Report report;
    pid_t child = -1;
    {
        std::lock_guard<std::mutex> lock(mutex);
        forking = true;
    }
    changed.notify_all();
    if (ok) {
        const auto start = std::chrono::steady_clock::now();
        child = forkChild([&] {
            face.startInChild(report);
            report.add("line", line("child", 1, 0, face.sign(0, "child 1")));
            report.send();
            return 0;
        });
        const auto took = std::chrono::steady_clock::now() - start;
        std::lock_guard<std::mutex> lock(mutex);
        returned = true;
        out.push_back("fork returned-before-release " + std::string(released ? "0" : "1"));
        out.push_back("fork milliseconds " +
                      std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        returned = true;
        if (!released) releaseDialogHost();
    }
    changed.notify_all();
    watchdog.join();
    signer.join();
    out.push_back(line("held", 1, 1, held));
    ok = child > 0 && awaitChild(child, report, 1, out) && ok;
    for (const auto& text : out) std::cout << text << "\n";
    std::cout.flush();
    return ok ? 0 : 1;
}

CK_FUNCTION_LIST_PTR loadModule(const std::string& path) {
    void* library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (!library) return nullptr;
    const auto getFunctionList =
        reinterpret_cast<CK_RV (*)(CK_FUNCTION_LIST_PTR_PTR)>(::dlsym(library, "C_GetFunctionList"));
    CK_FUNCTION_LIST_PTR p11 = nullptr;
    return getFunctionList && getFunctionList(&p11) == CKR_OK ? p11 : nullptr;
}

int usage() {
    std::cerr
        << "usage: zentrak-forking-host pkcs11 <library> <rounds> [busy]\n"
           "       zentrak-forking-host ksp <image folder> <rounds> <phone key> <wallet key>\n"
           "       zentrak-forking-host first-calls pkcs11 <library> <threads> <children> <delay>\n"
           "       zentrak-forking-host first-calls ksp <image folder> <phone key> <threads> <children> "
           "<delay>\n"
           "       zentrak-forking-host daemon <library> <folder for the daemon's files>\n"
           "       zentrak-forking-host held-dialog <library> <seconds>\n";
    return 2;
}

int firstCallsCommand(const std::vector<std::string>& arguments) {
    const auto counts = [&](size_t first) {
        return std::make_tuple(std::stoi(arguments[first]), std::stoi(arguments[first + 1]),
                               std::chrono::microseconds(std::stoll(arguments[first + 2])));
    };
    if (arguments.size() == 6 && arguments[1] == "pkcs11") {
        CK_FUNCTION_LIST_PTR p11 = loadModule(arguments[2]);
        if (!p11) return 2;
        const auto [threads, children, delay] = counts(3);
        return firstCalls(
            [p11](Report* report) {
                const CK_RV initialized = p11->C_Initialize(nullptr);
                if (report) report->add("initialize", std::to_string(initialized));
                return std::make_unique<Pkcs11Face>(p11);
            },
            threads, children, delay);
    }
    if (arguments.size() == 7 && arguments[1] == "ksp") {
        zentrak::testing::RouterPlayer router(arguments[2]);
        const std::u16string keyName = platform::utf8ToUtf16(arguments[3]);
        const auto [threads, children, delay] = counts(4);
        return firstCalls(
            [&](Report*) { return std::make_unique<KspFace>(router, std::vector<std::u16string>{keyName}); },
            threads, children, delay);
    }
    return usage();
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    if (arguments.size() < 3) return usage();
    platform::setClock(std::make_shared<NoWaitClock>());
    if (arguments[0] == "first-calls") return firstCallsCommand(arguments);
    if (arguments[0] == "daemon" && arguments.size() == 3) {
        CK_FUNCTION_LIST_PTR p11 = loadModule(arguments[1]);
        if (!p11 || p11->C_Initialize(nullptr) != CKR_OK) return 2;
        Pkcs11Face face(p11);
        return daemonChild(face, arguments[2]);
    }
    if (arguments[0] == "held-dialog" && arguments.size() == 3) {
        CK_FUNCTION_LIST_PTR p11 = loadModule(arguments[1]);
        if (!p11 || p11->C_Initialize(nullptr) != CKR_OK) return 2;
        Pkcs11Face face(p11);
        return heldDialog(face, std::chrono::seconds(std::stoi(arguments[2])));
    }
    const int rounds = std::stoi(arguments[2]);
    if (arguments[0] == "pkcs11") {
        CK_FUNCTION_LIST_PTR p11 = loadModule(arguments[1]);
        if (!p11 || p11->C_Initialize(nullptr) != CKR_OK) return 2;
        Pkcs11Face face(p11);
        return run(face, rounds, arguments.size() > 3 && arguments[3] == "busy");
    }
    if (arguments[0] == "ksp" && arguments.size() == 5) {
        zentrak::testing::RouterPlayer router(arguments[1]);
        KspFace face(router, {platform::utf8ToUtf16(arguments[3]), platform::utf8ToUtf16(arguments[4])});
        return run(face, rounds, false);
    }
    return usage();
}
