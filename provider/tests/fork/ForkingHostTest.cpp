// A host that loaded the module and then forks, as servers with worker processes and Python's
// multiprocessing do: the child initialises the module again and signs while the parent goes on
// signing. The host is a process of its own (zentrak-forking-host); the sandbox's fake services run in
// this one and keep their TLS connections alive, so a connection the two processes shared would mix
// their answers.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <random>
#include <set>
#include <sstream>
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

    // Fresh hosts, one after another: threads make the module's first calls while the host forks
    // children at a random moment within the first maxDelay; every child signs after its own
    // C_Initialize, every thread's call in flight ends with a signature, and every signature verifies.
    void expectForksDuringFirstCallsSign(int hosts, int threads, int children, std::chrono::milliseconds maxDelay) {
        const unsigned seed = std::random_device{}();
        std::mt19937 random(seed);
        std::uniform_int_distribution<long long> delays(0, std::chrono::microseconds(maxDelay).count());
        for (int host = 0; host < hosts; ++host) {
            const std::string delay = std::to_string(delays(random));
            SCOPED_TRACE("host " + std::to_string(host) + " of seed " + std::to_string(seed) + ", forks after " +
                         delay + " us");
            const HostRun run = runForkingHost({"first-calls", "pkcs11", ZENTRAK_PROVIDER_LIBRARY,
                                                std::to_string(threads), std::to_string(children), delay});
            ASSERT_EQ(run.exitStatus, 0) << run.output;
            ASSERT_EQ(run.of("thread").size(), static_cast<size_t>(threads)) << run.output;
            ASSERT_EQ(run.of("child").size(), static_cast<size_t>(children)) << run.output;
            for (int child = 0; child < children; ++child)
                EXPECT_EQ(run.childViews.at(std::to_string(child) + " initialize"), std::to_string(CKR_OK));
            expectAllSigned(run);
            if (HasFailure()) return;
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
    SKIP_FORKS_BESIDE_ALLOCATING_THREADS();
    const HostRun run = runHost({"pkcs11", ZENTRAK_PROVIDER_LIBRARY, "5", "busy"});
    ASSERT_EQ(run.exitStatus, 0) << run.output;
    EXPECT_EQ(run.of("child").size(), 10u) << run.output;
    EXPECT_FALSE(run.of("busy").empty()) << run.output;
    expectAllSigned(run);
}

TEST_F(ForkingHost, AForkDuringTheModulesFirstCallsLeavesTheChildNothingHalfDone) {
    SKIP_FORKS_BESIDE_ALLOCATING_THREADS();
    expectForksDuringFirstCallsSign(12, 1, 1, std::chrono::milliseconds(50));
    expectForksDuringFirstCallsSign(12, 4, 1, std::chrono::milliseconds(50));
}

TEST_F(ForkingHost, APoolStartedWhileTheFirstSignatureIsUnderWaySigns) {
    SKIP_FORKS_BESIDE_ALLOCATING_THREADS();
    expectForksDuringFirstCallsSign(5, 1, 4, std::chrono::milliseconds(30));
}

TEST_F(ForkingHost, TwoThreadsForkingAtOnceBesideBusyCallersReturnAtOnceAndTheirChildrenSign) {
    SKIP_FORKS_BESIDE_ALLOCATING_THREADS();
    constexpr int kForkRounds = 30;
    const HostRun run = runForkingHost({"two-forkers", ZENTRAK_PROVIDER_LIBRARY, std::to_string(kForkRounds), "8"});
    ASSERT_EQ(run.exitStatus, 0) << run.output;
    ASSERT_EQ(run.forkMicros.size(), 2u * kForkRounds) << run.output;
    // A fork waits for the calls under way only: far below this even on a loaded machine.
    for (const long micros : run.forkMicros) EXPECT_LT(micros, 2'000'000) << run.output;
    RecordProperty("longest_fork_microseconds",
                   static_cast<int>(*std::max_element(run.forkMicros.begin(), run.forkMicros.end())));
    EXPECT_EQ(run.of("child").size(), 2u * kForkRounds) << run.output;
    expectAllSigned(run);
}

TEST_F(ForkingHost, ADaemonisingChildKeepsItsOwnFilesAndSigns) {
    const std::string folder = enrolled_->root() + "/daemon-files";
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    const HostRun run = runHost({"daemon", ZENTRAK_PROVIDER_LIBRARY, folder});
    ASSERT_EQ(run.exitStatus, 0) << run.output;
    // The child's own files took the numbers of the parent's connections, and are its own still.
    EXPECT_NE(run.childViews.at("1 connections-inherited"), "0") << run.output;
    EXPECT_EQ(run.childViews.at("1 connection-numbers-now-files"), run.childViews.at("1 connections-inherited"));
    EXPECT_EQ(run.childViews.at("1 files-intact"), run.childViews.at("1 files")) << run.output;
    EXPECT_EQ(run.childViews.at("1 initialize"), std::to_string(CKR_OK));
    EXPECT_EQ(run.of("child").size(), 2u) << run.output;
    EXPECT_EQ(run.of("parent").size(), 2u) << run.output;
    expectAllSigned(run);
}

// A descriptor a program spawned in spawn mode held.
struct HeldDescriptor {
    int fd = -1;
    std::string target;  // "socket:[<inode>]", a path, ...
    long peer = -1;      // an AF_UNIX socket's peer inode (0: none); -1 for anything else

    long socketInode() const {
        long inode = -1;
        return std::sscanf(target.c_str(), "socket:[%ld]", &inode) == 1 ? inode : -1;
    }
    std::string text() const {
        return std::to_string(fd) + " " + target + (peer >= 0 ? " unix-peer " + std::to_string(peer) : "");
    }
};

// What the programs spawned in spawn mode reported, by "<way> <round>": the exit status, and the
// descriptors each held.
struct SpawnedPrograms {
    std::map<std::string, std::string> statuses;
    std::map<std::string, std::vector<HeldDescriptor>> held;
};

SpawnedPrograms spawnedPrograms(const std::string& output) {
    SpawnedPrograms found;
    std::istringstream lines(output);
    for (std::string text; std::getline(lines, text);) {
        std::istringstream words(text);
        std::string kind, way, round;
        words >> kind >> way >> round;
        const std::string spawn = way + " " + round;
        if (kind == "spawned") {
            words >> found.statuses[spawn];
        } else if (kind == "spawned-fd") {
            HeldDescriptor descriptor;
            std::string unixPeer;
            words >> descriptor.fd >> descriptor.target;
            if (words >> unixPeer >> descriptor.peer && unixPeer != "unix-peer") descriptor.peer = -1;
            found.held[spawn].push_back(descriptor);
        }
    }
    return found;
}

// Whether these are the two ends of one AF_UNIX socket pair: libcurl's multi handle makes its wake-up
// pair without close-on-exec and has no way to ask otherwise, and it lives as long as the handle.
bool isOneSocketPair(const std::vector<HeldDescriptor>& held) {
    return held.size() == 2 && held[0].peer == held[1].socketInode() &&
           held[1].peer == held[0].socketInode() && held[0].peer > 0 && held[1].peer > 0;
}

TEST_F(ForkingHost, AProgramSpawnedWhileThreadsSignHoldsNoneOfTheLibrarysDescriptors) {
    constexpr int kThreads = 8;
    constexpr int kSpawnRounds = 10;
    const std::string folder = enrolled_->root() + "/spawn-listings";
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    const HostRun run = runHost(
        {"spawn", ZENTRAK_PROVIDER_LIBRARY, std::to_string(kThreads), std::to_string(kSpawnRounds), folder});
    ASSERT_EQ(run.exitStatus, 0) << run.output;
    const SpawnedPrograms spawned = spawnedPrograms(run.output);
    size_t beyondStandard = 0;
    for (const char* way : {"system", "popen", "posix_spawn", "vfork"}) {
        for (int round = 1; round <= kSpawnRounds; ++round) {
            const std::string spawn = std::string(way) + " " + std::to_string(round);
            SCOPED_TRACE(spawn);
            ASSERT_EQ(spawned.statuses.count(spawn), 1u) << run.output;
            EXPECT_EQ(spawned.statuses.at(spawn), "0");
            // Standard input, output and error, which the host gives, and none of the library's but
            // that one pair of libcurl's.
            std::set<int> standard;
            std::vector<HeldDescriptor> others;
            for (const HeldDescriptor& descriptor :
                 spawned.held.count(spawn) ? spawned.held.at(spawn) : std::vector<HeldDescriptor>{}) {
                if (descriptor.fd <= 2)
                    standard.insert(descriptor.fd);
                else
                    others.push_back(descriptor);
            }
            EXPECT_EQ(standard, (std::set<int>{0, 1, 2}));
            beyondStandard += others.size();
            if (others.empty() || isOneSocketPair(others)) continue;
            std::string listed;
            for (const auto& descriptor : others) listed += "\n  " + descriptor.text();
            ADD_FAILURE() << "held " << others.size() << " descriptors of the library:" << listed;
        }
    }
    RecordProperty("descriptors_beyond_standard", static_cast<int>(beyondStandard));
    // Every thread signed with both keys, before the first spawn and on till the last.
    EXPECT_EQ(run.of("thread").size(), 2u * kThreads) << run.output;
    expectAllSigned(run);
    std::istringstream lines(run.output);
    int signers = 0;
    for (std::string text; std::getline(lines, text);) {
        std::istringstream words(text);
        std::string kind;
        long number = -1, count = 0, failed = -1;
        if (words >> kind >> number >> count >> failed && kind == "signer") {
            ++signers;
            EXPECT_GE(count, 2) << text;
            EXPECT_EQ(failed, 0) << text;
        }
    }
    EXPECT_EQ(signers, kThreads);
}

// The "fork <what> <value>" lines of a run.
std::map<std::string, std::string> forkFacts(const HostRun& run) {
    std::map<std::string, std::string> facts;
    std::istringstream lines(run.output);
    for (std::string text; std::getline(lines, text);) {
        std::istringstream words(text);
        std::string kind, what, value;
        if (words >> kind >> what >> value && kind == "fork") facts[what] = value;
    }
    return facts;
}

TEST_F(ForkingHost, AForkWhileTheDialogHostDoesNotReadReturnsAtOnceAndTheDialogCompletes) {
    const auto& credentials = enrolled_->credentials();
    zentrak::testing::ScriptedDialogHost host("dialog 9\nhold\ntype 1002 " + credentials.at("lumora.pin") +
                                              "\ntype 1003 " + credentials.at("lumora.otp") + "\npress ok\n");
    // Far below a dialog host that never reads; only a hang guard on a busy machine.
    const HostRun run = runForkingHost({"held-dialog", ZENTRAK_PROVIDER_LIBRARY, "30"});
    ASSERT_EQ(run.exitStatus, 0) << run.output;
    const auto facts = forkFacts(run);
    ASSERT_EQ(facts.count("returned-before-release"), 1u) << run.output;
    EXPECT_EQ(facts.at("returned-before-release"), "1") << "fork() waited for the dialog host";
    // The dialog was still partly unsent when the dialog host was released: the fork came while the
    // signing thread's write waited for it.
    const auto released = host.logLines("release ");
    ASSERT_EQ(released.size(), 1u);
    std::string word;
    long queued = -1, frame = -1;
    std::istringstream(released[0]) >> word >> queued >> word >> frame;  // release <queued> of <frame>
    EXPECT_GT(queued, 0) << released[0];
    EXPECT_LT(queued, frame) << released[0];
    // The dialog then ran to its end, and both signatures verify.
    EXPECT_EQ(host.logLines("press").size(), 1u);
    EXPECT_EQ(run.childViews.at("1 initialize"), std::to_string(CKR_OK));
    ASSERT_EQ(run.of("held").size(), 1u) << run.output;
    ASSERT_EQ(run.of("child").size(), 1u) << run.output;
    expectAllSigned(run);
    RecordProperty("fork_milliseconds", facts.count("milliseconds") ? facts.at("milliseconds") : "");
}

}  // namespace
}  // namespace zentrak::provider::pkcs11::test
