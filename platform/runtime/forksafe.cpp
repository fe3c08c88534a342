#include "platform/forksafe.h"

#include <linux/futex.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>

namespace platform {

namespace {

// The process id and the number of forks this process descends from (a process id alone could come
// back after its owner ended). Set at load and by the child's fork handler, so reading it costs no call
// into the kernel.
uint64_t generationOf(uint32_t forks) {
    return (static_cast<uint64_t>(static_cast<uint32_t>(::getpid())) << 32) | forks;
}
std::atomic<uint32_t> forks{0};
std::atomic<uint64_t> generation{generationOf(0)};

}  // namespace

uint64_t processGeneration() {
    return generation.load(std::memory_order_relaxed);
}

namespace {

// Blocks while word holds expected (or until woken); spurious returns are fine, callers look again.
void waitWhile(std::atomic<int32_t>& word, int32_t expected) {
    ::syscall(SYS_futex, reinterpret_cast<int32_t*>(&word), FUTEX_WAIT_PRIVATE, expected, nullptr, nullptr, 0);
}

void wakeAll(std::atomic<int32_t>& word) {
    ::syscall(SYS_futex, reinterpret_cast<int32_t*>(&word), FUTEX_WAKE_PRIVATE, INT32_MAX, nullptr, nullptr, 0);
}

// Plain atomics, so that the child can open the gate again whatever thread it was taken by. Side by
// side: after a fork the parent writes them both, and every page it writes then is copied.
constexpr int32_t kForking = -1;
struct alignas(64) Gate {
    // The number of threads inside a NoForkScope or holding a ForkSafeMutex, or kForking while a fork
    // holds the gate alone.
    std::atomic<int32_t> inside{0};
    // The forks that wait for the gate or hold it. While there is one, threads stay out of the gate, so
    // the fork waits only for the work already under way. A count: forks of several threads overlap.
    std::atomic<int32_t> forksWaiting{0};
};
Gate gate;
// The calling thread's depth of NoForkScope (a held ForkSafeMutex counts as one), its
// ForkAllowedScopes that left one, and the ForkSafeMutexes it holds.
thread_local int noForkDepth = 0;
thread_local int forkAllowedDepth = 0;
thread_local int forkSafeLocksHeld = 0;

void leaveNoFork() {
    if (gate.inside.fetch_sub(1) == 1 && gate.forksWaiting.load() > 0) wakeAll(gate.inside);
}

// Enters the gate. While a fork waits, a thread lets it go first, unless it may hold a lock of its own
// that the fork or a thread inside needs (a scope opened during a wait, such as a log line; a
// ForkSafeMutex taken).
// Counting itself in before it looks for a waiting fork (and the fork announcing itself before it
// counts) makes sure one of the two sees the other.
void enterNoFork(bool mayWaitForAFork) {
    for (;;) {
        int32_t inside = gate.inside.load();
        if (inside == kForking) {
            waitWhile(gate.inside, kForking);
            continue;
        }
        if (!gate.inside.compare_exchange_weak(inside, inside + 1)) continue;
        if (!mayWaitForAFork) return;
        const int32_t forks = gate.forksWaiting.load();
        if (forks == 0) return;
        leaveNoFork();
        waitWhile(gate.forksWaiting, forks);
    }
}

void enterScope(bool mayWaitForAFork) {
    if (noForkDepth++ == 0) enterNoFork(mayWaitForAFork && forkAllowedDepth == 0);
}

void leaveScope() {
    if (--noForkDepth == 0) leaveNoFork();
}

// Cleanups for a thread's end, added and never removed.
std::array<std::atomic<void (*)()>, 8> threadCleanups{};

// Made in each thread that enters a NoForkScope; its end runs the cleanups, inside one.
struct ThreadEnd {
    ~ThreadEnd() {
        const NoForkScope noFork;
        for (auto& cleanup : threadCleanups)
            if (void (*run)() = cleanup.load(std::memory_order_acquire)) run();
    }
};
thread_local ThreadEnd threadEnd;

// Takes the gate once no thread is inside; no thread enters meanwhile, and a thread inside is at work
// that ends without waiting for anything. Forks of other threads wait for the gate in turn, counted
// among the waiting ones, so no thread enters until the last of them is done. A thread that forks
// from inside the gate cannot wait for itself: the gate is left out then.
void beforeFork() {
    if (noForkDepth > 0) return;
    gate.forksWaiting.fetch_add(1);
    for (;;) {
        int32_t inside = 0;
        if (gate.inside.compare_exchange_strong(inside, kForking)) return;
        waitWhile(gate.inside, inside);
    }
}

void afterForkInParent() {
    if (noForkDepth > 0) return;  // the fork left the gate out
    gate.forksWaiting.fetch_sub(1);
    gate.inside.store(0);
    wakeAll(gate.forksWaiting);
    wakeAll(gate.inside);
}

// The child's one thread is all there is: no other fork waits, and only it can be inside.
void afterForkInChild() {
    generation.store(generationOf(forks.fetch_add(1, std::memory_order_relaxed) + 1), std::memory_order_relaxed);
    gate.forksWaiting.store(0);
    gate.inside.store(noForkDepth > 0 ? 1 : 0);
}

// In place from the start, so every fork counts.
[[maybe_unused]] const int registered = ::pthread_atfork(&beforeFork, &afterForkInParent, &afterForkInChild);

}  // namespace

void cleanUpAtThreadExit(void (*cleanup)()) {
    for (auto& slot : threadCleanups) {
        void (*expected)() = nullptr;
        if (slot.compare_exchange_strong(expected, cleanup) || expected == cleanup) return;
    }
}

NoForkScope::NoForkScope() {
    if (noForkDepth == 0) (void)&threadEnd;  // this thread's end runs the cleanups
    enterScope(true);
}

NoForkScope::~NoForkScope() {
    leaveScope();
}

// A thread holding a ForkSafeMutex stays in the gate: the fork waits for it, so the child finds the
// lock free.
ForkAllowedScope::ForkAllowedScope() : depth_(forkSafeLocksHeld > 0 ? 0 : noForkDepth) {
    if (depth_ == 0) return;
    leaveNoFork();
    noForkDepth = 0;
    ++forkAllowedDepth;
}

// Back from the wait, with nothing taken during it still held but a lock from lockAllowingFork, which
// no thread inside the gate waits for.
ForkAllowedScope::~ForkAllowedScope() {
    if (depth_ == 0) return;
    --forkAllowedDepth;
    noForkDepth = depth_;
    enterNoFork(true);
}

// Taken briefly, perhaps by a caller holding locks of its own that a thread inside needs: it waits for a
// fork under way, not for one that waits.
void ForkSafeMutex::lock() {
    enterScope(false);
    mutex_.lock();
    ++forkSafeLocksHeld;
}

bool ForkSafeMutex::try_lock() {
    enterScope(false);
    if (!mutex_.try_lock()) {
        leaveScope();
        return false;
    }
    ++forkSafeLocksHeld;
    return true;
}

void ForkSafeMutex::unlock() {
    --forkSafeLocksHeld;
    mutex_.unlock();
    leaveScope();
}

}  // namespace platform
