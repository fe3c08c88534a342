// fork() of a host that loaded the PKCS#11 module, while 8 of its threads sign (the phone's key and the
// Lumora key by turns, the services answering at once), beside fork() of the same host idle: what a
// fork waits for in the module is the work already under way only. The children end at once.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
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

// The sandbox enrolled and the module loaded as a host loads it, the wallet's session approved once.
struct Host {
    zentrak::provider::pkcs11::test::EnrolledSandbox enrolled;
    CK_FUNCTION_LIST_PTR p11 = nullptr;

    Host() {
        platform::setClock(std::make_shared<zentrak::testing::NoWaitClock>());
        void* library = ::dlopen(ZENTRAK_PROVIDER_LIBRARY, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
        const auto getFunctionList = library ? reinterpret_cast<CK_RV (*)(CK_FUNCTION_LIST_PTR_PTR)>(
                                                   ::dlsym(library, "C_GetFunctionList"))
                                             : nullptr;
        if (!getFunctionList || getFunctionList(&p11) != CKR_OK || p11->C_Initialize(nullptr) != CKR_OK)
            p11 = nullptr;
        const auto& credentials = enrolled.credentials();
        const zentrak::testing::ScriptedDialogHost dialogs("dialog 9\ntype 1002 " + credentials.at("lumora.pin") +
                                                           "\ntype 1003 " + credentials.at("lumora.otp") +
                                                           "\npress ok\n");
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

// Forks once per iteration; the time measured is fork()'s in the parent. Counters: its 99th percentile.
void measureForks(benchmark::State& state) {
    std::vector<double> seconds;
    for (auto _ : state) {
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
    std::atomic<int> started{0};
    std::atomic<long> failed{0};
    std::vector<std::thread> signers;
    for (int number = 0; number < kSigningThreads; ++number) {
        signers.emplace_back([&, number] {
            const CK_SESSION_HANDLE session = h.openSession();
            for (long count = 0; !stop; ++count) {
                if (!h.sign(session, static_cast<size_t>(count + number) % 2)) ++failed;
                if (count == 0) ++started;
            }
            h.p11->C_CloseSession(session);
        });
    }
    while (started < kSigningThreads) std::this_thread::yield();
    measureForks(state);
    stop = true;
    for (auto& signer : signers) signer.join();
    if (failed > 0) state.SkipWithError("a signature failed");
}

}  // namespace

BENCHMARK(forkIdle)->UseManualTime()->Iterations(300)->Unit(benchmark::kMillisecond);
BENCHMARK(forkBesideSigningThreads)->UseManualTime()->Iterations(300)->Unit(benchmark::kMillisecond);
