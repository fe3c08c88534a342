// fork() of a host that loaded the PKCS#11 module, while 8 of its threads sign (the phone's key and the
// Lumora key by turns, the services answering at once), beside fork() of the same host idle: what a
// fork waits for in the module is the work already under way only. The children end at once. The
// services run in a process of their own, as they do for a real host: their threads and memory are
// not the host's to copy.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../provider/tests/clients/EnrolledSandbox.h"
#include "platform/clock.h"
#include "zentrak/testing/FakeClock.h"
#include "zentrak/testing/ScriptedDialogHost.h"

#define CRYPTOKI_COMPAT
#include <p11-kit/pkcs11.h>

namespace {

constexpr CK_SLOT_ID kSlot = 8;
constexpr CK_OBJECT_HANDLE kKeys[] = {950987, 950989};  // the phone's, the wallet's
constexpr int kSigningThreads = 8;

// The enrolled sandbox in a child process, serving until this process ends. Its root becomes this
// process's ZENTRAK_ROOT.
class ServicesProcess {
public:
    ServicesProcess() {
        int ready[2];   // the child's root and the Lumora PIN and one-time password, a line each
        int lasts[2];   // open in this process only: the child serves until it reads its end
        if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(lasts, O_CLOEXEC) != 0) return;
        if (::fork() == 0) {
            ::close(ready[0]);
            ::close(lasts[1]);
            serve(ready[1], lasts[0]);
        }
        ::close(ready[1]);
        ::close(lasts[0]);
        std::string lines;
        char buffer[512];
        for (ssize_t got; (got = ::read(ready[0], buffer, sizeof buffer)) > 0;) lines.append(buffer, got);
        ::close(ready[0]);
        size_t first = lines.find('\n'), second = lines.find('\n', first + 1);
        if (second == std::string::npos || lines.back() != '\n') return;
        ::setenv("ZENTRAK_ROOT", lines.substr(0, first).c_str(), 1);
        pin = lines.substr(first + 1, second - first - 1);
        otp = lines.substr(second + 1, lines.size() - second - 2);
    }

    bool ready() const { return !pin.empty(); }

    std::string pin;
    std::string otp;

private:
    [[noreturn]] static void serve(int ready, int lasts) {
        int status = 1;
        try {
            zentrak::provider::pkcs11::test::EnrolledSandbox enrolled;
            const auto& credentials = enrolled.credentials();
            const std::string lines =
                enrolled.root() + "\n" + credentials.at("lumora.pin") + "\n" + credentials.at("lumora.otp") + "\n";
            if (::write(ready, lines.data(), lines.size()) == static_cast<ssize_t>(lines.size())) {
                ::close(ready);
                char byte;
                while (::read(lasts, &byte, 1) > 0) {
                }
                status = 0;
            }
        } catch (const std::exception&) {
        }
        ::_exit(status);
    }
};

// The module loaded as a host loads it, the wallet's session approved once.
struct Host {
    ServicesProcess services;
    CK_FUNCTION_LIST_PTR p11 = nullptr;

    Host() {
        if (!services.ready()) return;
        platform::setClock(std::make_shared<zentrak::testing::NoWaitClock>());
        void* library = ::dlopen(ZENTRAK_PROVIDER_LIBRARY, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
        const auto getFunctionList = library ? reinterpret_cast<CK_RV (*)(CK_FUNCTION_LIST_PTR_PTR)>(
                                                   ::dlsym(library, "C_GetFunctionList"))
                                             : nullptr;
        if (!getFunctionList || getFunctionList(&p11) != CKR_OK || p11->C_Initialize(nullptr) != CKR_OK)
            p11 = nullptr;
        const zentrak::testing::ScriptedDialogHost dialogs("dialog 9\ntype 1002 " + services.pin +
                                                           "\ntype 1003 " + services.otp + "\npress ok\n");
        if (p11 && !sign(openSession(), 1)) p11 = nullptr;
    }

    CK_SESSION_HANDLE openSession() const {
        CK_SESSION_HANDLE session = CK_INVALID_HANDLE;
        p11->C_OpenSession(kSlot, CKF_SERIAL_SESSION, nullptr, nullptr, &session);
        p11->C_Login(session, CKU_USER, nullptr, 0);  // one login for all sessions: may be in already
        return session;
    }

    bool sign(CK_SESSION_HANDLE session, size_t key) const {
        CK_MECHANISM mechanism{CKM_SHA256_RSA_PKCS, nullptr, 0};
        unsigned char data[] = "documento";
        unsigned char signature[512];
        CK_ULONG length = sizeof signature;
        return p11->C_SignInit(session, &mechanism, kKeys[key]) == CKR_OK &&
               p11->C_Sign(session, data, sizeof data, signature, &length) == CKR_OK;
    }
};

Host& host() {
    static Host* made = new Host();
    return *made;
}

// Forks once per iteration, after betweenForks returns; the time measured is fork()'s in the parent.
// Counters: its 99th percentile.
void measureForks(benchmark::State& state, const std::function<void()>& betweenForks = [] {}) {
    std::vector<double> seconds;
    for (auto _ : state) {
        betweenForks();
        const auto start = std::chrono::steady_clock::now();
        const pid_t child = ::fork();
        if (child == 0) ::_exit(0);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        state.SetIterationTime(took.count());
        seconds.push_back(took.count());
        if (child < 0) return state.SkipWithError("fork failed");
        ::waitpid(child, nullptr, 0);
    }
    std::sort(seconds.begin(), seconds.end());
    if (!seconds.empty()) state.counters["p99_ms"] = seconds[seconds.size() * 99 / 100] * 1e3;
}

void forkIdle(benchmark::State& state) {
    if (!host().p11) return state.SkipWithError("the module did not start");
    measureForks(state);
}

void forkBesideSigningThreads(benchmark::State& state) {
    Host& h = host();
    if (!h.p11) return state.SkipWithError("the module did not start");
    std::atomic<bool> stop{false};
    std::atomic<long> failed{0};
    std::array<std::atomic<long>, kSigningThreads> signatures{};
    std::vector<std::thread> signers;
    for (int number = 0; number < kSigningThreads; ++number) {
        signers.emplace_back([&, number] {
            const CK_SESSION_HANDLE session = h.openSession();
            for (long count = 0; !stop; ++count) {
                if (!h.sign(session, static_cast<size_t>(count + number) % 2)) ++failed;
                ++signatures[number];
            }
            h.p11->C_CloseSession(session);
        });
    }
    // Every thread signs once more between two forks: each fork meets the host at its usual work, not
    // still slowed by the copies the fork before made it take.
    std::array<long, kSigningThreads> seen{};
    measureForks(state, [&] {
        for (int number = 0; number < kSigningThreads; ++number) {
            while (signatures[number] <= seen[number]) std::this_thread::sleep_for(std::chrono::microseconds(100));
            seen[number] = signatures[number];
        }
    });
    stop = true;
    for (auto& signer : signers) signer.join();
    if (failed > 0) state.SkipWithError("a signature failed");
}

}  // namespace

// Idle measured second: the same host, its signing threads ended.
BENCHMARK(forkBesideSigningThreads)->UseManualTime()->Iterations(300)->Unit(benchmark::kMillisecond);
BENCHMARK(forkIdle)->UseManualTime()->Iterations(300)->Unit(benchmark::kMillisecond);
