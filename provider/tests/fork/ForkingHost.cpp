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
//   zentrak-forking-host two-forkers <library> <rounds> <workers>
//
// Workers make quick calls without pause while, round after round, two threads fork at the same
// moment; each child starts the module afresh and signs with the phone's key. A fork that has not
// returned after a long while is stalled: the workers pause, which lets it through, and go on after.
//
//   zentrak-forking-host daemon <library>
//
// The host signs with each key, then forks a child that daemonises: it closes every descriptor it
// inherited, opens files of its own (which take the numbers the parent's connections had) and signs
// with each key; the parent signs again once the child has ended.
//
//   zentrak-forking-host spawn <library> <threads> <rounds> <folder for listings>
//
// The host signs with each key, then its threads sign "thread <number>" without pause (with both keys
// in turn) while, once every thread has signed, it spawns programs: rounds of system(), popen(),
// posix_spawn() and vfork+exec. Each spawned program is this host in list-fds mode, which lists the
// descriptors it was given; the host's own descriptors are close-on-exec, so it passes on standard input,
// output and error only.
//
//   zentrak-forking-host list-fds
//
// Writes "fd <number> <target>" for each of its open descriptors to standard output, with
// " unix-peer <inode>" after an AF_UNIX socket (the inode of its peer, 0 for none).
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
//   forked <round> <forker> <microseconds>  how long a fork() took (two-forkers)
//   spawned <way> <round> <status>   a program spawned in spawn mode, and its exit status
//   spawned-fd <way> <round> <fd> <target> [unix-peer <inode>]  a descriptor that program held
//   signer <thread> <signatures> <failed>  what a thread signed in spawn mode
//   fork <what> <value>              held-dialog: returned-before-release 0|1, milliseconds <n>
// The data signed is "<who> <round>" (round 0 for "before", the count for "busy", the thread's or the
// child's number for "thread" and "child" in first-calls; "warm" just before a fork); the exit status
// is 0 unless the host itself failed.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <linux/unix_diag.h>
#include <openssl/evp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
#include "zentrak/testing/FakeClock.h"
#include "zentrak/testing/ForkWatchdog.h"
#include "zentrak/testing/HexText.h"
#include "zentrak/testing/RouterPlayer.h"
#include "zentrak/testing/ScriptedDialogHost.h"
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

// Two threads fork at the same moment, round after round, while workers make quick calls.
int twoForkers(CK_FUNCTION_LIST_PTR p11, int rounds, int workers) {
    constexpr std::chrono::seconds kStalled{10};
    std::atomic<bool> stop{false};
    std::atomic<bool> paused{false};
    std::atomic<long> calls{0};
    std::vector<std::thread> working;
    for (int number = 0; number < workers; ++number) {
        working.emplace_back([&] {
            while (!stop) {
                if (paused) {
                    std::this_thread::yield();
                    continue;
                }
                CK_SLOT_ID slots[4];
                CK_ULONG count = 4;
                p11->C_GetSlotList(CK_TRUE, slots, &count);
                CK_TOKEN_INFO token;
                p11->C_GetTokenInfo(count > 0 ? slots[0] : 0, &token);
                ++calls;
            }
        });
    }
    std::vector<std::string> out;
    bool ok = true;
    for (int round = 1; ok && round <= rounds; ++round) {
        // Every round starts with the workers busy.
        const long before = calls;
        while (calls < before + workers) std::this_thread::yield();
        Report reports[2];
        pid_t pids[2] = {-1, -1};
        long micros[2] = {0, 0};
        std::atomic<int> ready{0};
        std::atomic<int> returned{0};
        std::atomic<bool> go{false};
        std::vector<std::thread> forkers;
        for (int forker = 0; forker < 2; ++forker) {
            forkers.emplace_back([&, forker] {
                const int number = round * 2 + forker;
                ++ready;
                while (!go) std::this_thread::yield();
                const auto start = std::chrono::steady_clock::now();
                pids[forker] = forkChild([&] {
                    ::prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY);
                    Report& report = reports[forker];
                    report.add("initialize", std::to_string(p11->C_Initialize(nullptr)));
                    Pkcs11Face face(p11);
                    report.add("line", line("child", number, 0, face.sign(0, "child " + std::to_string(number))));
                    report.send();
                    return 0;
                });
                micros[forker] = static_cast<long>(std::chrono::duration_cast<std::chrono::microseconds>(
                                                       std::chrono::steady_clock::now() - start)
                                                       .count());
                ++returned;
            });
        }
        while (ready < 2) std::this_thread::yield();
        go = true;
        const auto stalledAt = std::chrono::steady_clock::now() + kStalled;
        while (returned < 2) {
            if (!paused && std::chrono::steady_clock::now() > stalledAt) paused = true;
            std::this_thread::yield();
        }
        paused = false;
        for (auto& forker : forkers) forker.join();
        for (int forker = 0; forker < 2; ++forker) {
            reports[forker].forked();
            out.push_back("forked " + std::to_string(round) + " " + std::to_string(forker) + " " +
                          std::to_string(micros[forker]));
            ok = pids[forker] > 0 && awaitChild(pids[forker], reports[forker], round * 2 + forker, out) && ok;
        }
    }
    stop = true;
    for (auto& thread : working) thread.join();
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

// The peer of every AF_UNIX socket in this network namespace (inode -> the peer's inode, 0 for none),
// asked of the kernel's socket diagnostics.
std::map<ino_t, ino_t> unixSocketPeers() {
    std::map<ino_t, ino_t> peers;
    const int diagnostics = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (diagnostics < 0) return peers;
    struct {
        nlmsghdr header;
        unix_diag_req request;
    } query{};
    query.header.nlmsg_len = sizeof query;
    query.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    query.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    query.request.sdiag_family = AF_UNIX;
    query.request.udiag_states = ~0u;
    query.request.udiag_show = UDIAG_SHOW_PEER;
    bool done = ::send(diagnostics, &query, sizeof query, 0) != static_cast<ssize_t>(sizeof query);
    alignas(nlmsghdr) char buffer[32768];
    while (!done) {
        ssize_t left = ::recv(diagnostics, buffer, sizeof buffer, 0);
        if (left <= 0) break;
        for (auto* message = reinterpret_cast<nlmsghdr*>(buffer); !done && NLMSG_OK(message, left);
             message = NLMSG_NEXT(message, left)) {
            done = message->nlmsg_type == NLMSG_DONE || message->nlmsg_type == NLMSG_ERROR;
            if (done) break;
            auto* socket = static_cast<unix_diag_msg*>(NLMSG_DATA(message));
            ino_t peer = 0;
            int length = static_cast<int>(message->nlmsg_len - NLMSG_LENGTH(sizeof *socket));
            for (auto* attribute = reinterpret_cast<rtattr*>(socket + 1); RTA_OK(attribute, length);
                 attribute = RTA_NEXT(attribute, length))
                if (attribute->rta_type == UNIX_DIAG_PEER)
                    peer = *static_cast<uint32_t*>(RTA_DATA(attribute));
            peers[socket->udiag_ino] = peer;
        }
    }
    ::close(diagnostics);
    return peers;
}

// In a program the host spawned: its open descriptors, "fd <number> <target>" a line, with
// " unix-peer <inode>" after an AF_UNIX socket.
int listDescriptors() {
    const std::map<ino_t, ino_t> peers = unixSocketPeers();
    DIR* folder = ::opendir("/proc/self/fd");
    if (!folder) return 1;
    std::string listing;
    while (const dirent* entry = ::readdir(folder)) {
        const int fd = std::atoi(entry->d_name);
        if (entry->d_name[0] == '.' || fd == ::dirfd(folder)) continue;
        char target[4096];
        const std::string link = std::string("/proc/self/fd/") + entry->d_name;
        const ssize_t n = ::readlink(link.c_str(), target, sizeof target);
        listing += std::string("fd ") + entry->d_name + " " + (n > 0 ? std::string(target, n) : "?");
        struct stat status {};
        if (::fstat(fd, &status) == 0 && S_ISSOCK(status.st_mode) && peers.count(status.st_ino))
            listing += " unix-peer " + std::to_string(peers.at(status.st_ino));
        listing += "\n";
    }
    ::closedir(folder);
    for (size_t done = 0; done < listing.size();) {
        const ssize_t n = ::write(1, listing.data() + done, listing.size() - done);
        if (n <= 0) return 1;
        done += static_cast<size_t>(n);
    }
    return 0;
}

// A program spawned in spawn mode: how it ended (a wait status) and what it listed.
struct Spawned {
    int status = -1;
    std::string listing;
};

std::string readToEnd(int fd) {
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) != 0;) {
        if (n > 0)
            text.append(buffer, static_cast<size_t>(n));
        else if (errno != EINTR)
            break;
    }
    return text;
}

std::string listingCommand(const std::string& self) {
    return "exec '" + self + "' list-fds";
}

Spawned spawnBySystem(const std::string& self, const std::string& folder) {
    const std::string file = folder + "/listing";
    Spawned spawned;
    spawned.status = std::system((listingCommand(self) + " > '" + file + "'").c_str());
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        spawned.listing = readToEnd(fd);
        ::close(fd);
    }
    ::unlink(file.c_str());
    return spawned;
}

Spawned spawnByPopen(const std::string& self, const std::string&) {
    Spawned spawned;
    FILE* pipe = ::popen(listingCommand(self).c_str(), "re");
    if (!pipe) return spawned;
    spawned.listing = readToEnd(::fileno(pipe));
    spawned.status = ::pclose(pipe);
    return spawned;
}

// Starts "<self> list-fds" with its standard output into a pipe, and reads the pipe.
Spawned spawnIntoPipe(const std::string& self, pid_t (*start)(char* const argv[], int out)) {
    Spawned spawned;
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return spawned;
    std::string program = self, mode = "list-fds";
    char* const argv[] = {program.data(), mode.data(), nullptr};
    const pid_t pid = start(argv, ends[1]);
    ::close(ends[1]);
    spawned.listing = readToEnd(ends[0]);
    ::close(ends[0]);
    if (pid > 0 && ::waitpid(pid, &spawned.status, 0) != pid) spawned.status = -1;
    return spawned;
}

pid_t startByPosixSpawn(char* const argv[], int out) {
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, out, 1);
    pid_t pid = -1;
    if (::posix_spawn(&pid, argv[0], &actions, nullptr, argv, environ) != 0) pid = -1;
    ::posix_spawn_file_actions_destroy(&actions);
    return pid;
}

pid_t startByVfork(char* const argv[], int out) {
    const pid_t pid = ::vfork();
    if (pid == 0) {
        if (::dup2(out, 1) == 1) ::execv(argv[0], argv);
        ::_exit(127);
    }
    return pid;
}

// The ways a host spawns a program.
const std::vector<std::pair<std::string, std::function<Spawned(const std::string&, const std::string&)>>>&
spawningWays() {
    static const std::vector<
        std::pair<std::string, std::function<Spawned(const std::string&, const std::string&)>>>
        ways{{"system", spawnBySystem},
             {"popen", spawnByPopen},
             {"posix_spawn", [](const std::string& self,
                                const std::string&) { return spawnIntoPipe(self, startByPosixSpawn); }},
             {"vfork",
              [](const std::string& self, const std::string&) { return spawnIntoPipe(self, startByVfork); }}};
    return ways;
}

// Threads sign without pause while the host spawns programs, each of which lists its descriptors.
int spawnWhileSigning(Face& face, int threads, int rounds, const std::string& folder) {
    std::vector<std::string> out;
    for (size_t key = 0; key < 2; ++key) out.push_back(line("before", 0, key, face.sign(key, "before 0")));
    char path[4096];
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path);
    if (length <= 0 || static_cast<size_t>(length) == sizeof path) return 1;
    const std::string self(path, static_cast<size_t>(length));

    std::vector<std::unique_ptr<Face>> faces;
    for (int number = 0; number < threads; ++number) faces.push_back(face.another());
    std::atomic<bool> stop{false};
    std::mutex mutex;
    std::condition_variable signedBoth;
    int started = 0;  // threads that have signed with each key
    std::vector<std::string> signerLines(static_cast<size_t>(threads));
    std::vector<std::thread> signers;
    for (int number = 0; number < threads; ++number) {
        signers.emplace_back([&, number] {
            Face& own = *faces[static_cast<size_t>(number)];
            const std::string data = "thread " + std::to_string(number);
            Signature last[2];
            long count = 0, failed = 0;
            for (; count < 2 || !stop; ++count) {
                const size_t key = static_cast<size_t>(count % 2);
                last[key] = own.sign(key, data);
                failed += last[key].status != CKR_OK;
                if (count == 1) {
                    std::lock_guard<std::mutex> lock(mutex);
                    ++started;
                    signedBoth.notify_all();
                }
            }
            signerLines[static_cast<size_t>(number)] =
                line("thread", number, 0, last[0]) + "\n" + line("thread", number, 1, last[1]) + "\nsigner " +
                std::to_string(number) + " " + std::to_string(count) + " " + std::to_string(failed);
        });
    }
    {
        std::unique_lock<std::mutex> lock(mutex);
        if (!signedBoth.wait_for(lock, kChildBound, [&] { return started == threads; })) {
            std::cout << "signers-hung " << threads - started << std::endl;
            std::_Exit(1);
        }
    }
    for (int round = 1; round <= rounds; ++round) {
        for (const auto& [way, spawn] : spawningWays()) {
            const Spawned spawned = spawn(self, folder);
            const std::string at = way + " " + std::to_string(round) + " ";
            out.push_back("spawned " + at + std::to_string(spawned.status));
            std::istringstream listing(spawned.listing);
            for (std::string text; std::getline(listing, text);)
                if (text.rfind("fd ", 0) == 0) out.push_back("spawned-fd " + at + text.substr(3));
        }
    }
    stop = true;
    for (auto& signer : signers) signer.join();
    for (const auto& text : out) std::cout << text << "\n";
    for (const auto& text : signerLines) std::cout << text << "\n";
    std::cout.flush();
    return 0;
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
    zentrak::testing::ForkWatchdog watchdog(bound, [&] {
        std::cerr << "the fork has not returned after " << bound.count() << " s\n";
        printStacks(::getpid());
        releaseDialogHost();
    });
    Signature held;
    std::thread signer([&] { held = face.sign(1, "held 1"); });
    const char* log = std::getenv("ZENTRAK_DIALOG_LOG");
    bool ok = log && zentrak::testing::ScriptedDialogHost::waitForLogIn(log, "hold ");
    if (!ok) std::cerr << "the dialog host never held\n";

    std::vector<std::string> out;
    Report report;
    pid_t child = -1;
    watchdog.forking();
    if (ok) {
        const auto start = std::chrono::steady_clock::now();
        child = forkChild([&] {
            face.startInChild(report);
            report.add("line", line("child", 1, 0, face.sign(0, "child 1")));
            report.send();
            return 0;
        });
        const auto took = std::chrono::steady_clock::now() - start;
        out.push_back("fork returned-before-release " + std::string(watchdog.returned() ? "1" : "0"));
        out.push_back("fork milliseconds " +
                      std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
    }
    if (watchdog.returned()) releaseDialogHost();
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
           "       zentrak-forking-host two-forkers <library> <rounds> <workers>\n"
           "       zentrak-forking-host daemon <library> <folder for the daemon's files>\n"
           "       zentrak-forking-host spawn <library> <threads> <rounds> <folder for listings>\n"
           "       zentrak-forking-host list-fds\n"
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
    if (arguments.size() == 1 && arguments[0] == "list-fds") return listDescriptors();
    if (arguments.size() < 3) return usage();
    platform::setClock(std::make_shared<zentrak::testing::NoWaitClock>());
    if (arguments[0] == "first-calls") return firstCallsCommand(arguments);
    if (arguments[0] == "daemon" && arguments.size() == 3) {
        CK_FUNCTION_LIST_PTR p11 = loadModule(arguments[1]);
        if (!p11 || p11->C_Initialize(nullptr) != CKR_OK) return 2;
        Pkcs11Face face(p11);
        return daemonChild(face, arguments[2]);
    }
    if (arguments[0] == "two-forkers" && arguments.size() == 4) {
        CK_FUNCTION_LIST_PTR p11 = loadModule(arguments[1]);
        if (!p11 || p11->C_Initialize(nullptr) != CKR_OK) return 2;
        return twoForkers(p11, std::stoi(arguments[2]), std::stoi(arguments[3]));
    }
    if (arguments[0] == "spawn" && arguments.size() == 5) {
        CK_FUNCTION_LIST_PTR p11 = loadModule(arguments[1]);
        if (!p11 || p11->C_Initialize(nullptr) != CKR_OK) return 2;
        Pkcs11Face face(p11);
        return spawnWhileSigning(face, std::stoi(arguments[2]), std::stoi(arguments[3]), arguments[4]);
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
