#include "platform/forksafe.h"

#include <linux/futex.h>
#include <pthread.h>
#include <sched.h>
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

// The number of threads inside a NoForkScope, or kForking while a fork holds the gate alone. Plain
// atomics, so that the child can open it again whatever thread it was taken by.
constexpr int32_t kForking = -1;
std::atomic<int32_t> noForkGate{0};
// The forks that wait for the gate or hold it. While there is one, threads stay out of the gate, so the
// fork waits only for the work already under way. A count: forks of several threads overlap.
std::atomic<int32_t> forksWaiting{0};
// The calling thread's depth of NoForkScope, its ForkAllowedScopes that left one, and the
// ForkSafeMutexes it holds.
thread_local int noForkDepth = 0;
thread_local int forkAllowedDepth = 0;
thread_local int forkSafeLocksHeld = 0;

void leaveNoFork() {
    if (noForkGate.fetch_sub(1) == 1 && forksWaiting.load() > 0) wakeAll(noForkGate);
}

// Enters the gate. While a fork waits, a thread lets it go first, unless it may hold what the fork or a
// thread inside needs: a ForkSafeMutex, or (in a scope opened during a wait, such as a log line) any
// lock of its own. Counting itself in before it looks for a waiting fork (and the fork announcing itself
// before it counts) makes sure one of the two sees the other.
void enterNoFork(bool mayWaitForAFork) {
    for (;;) {
        int32_t inside = noForkGate.load();
        if (inside == kForking) {
            waitWhile(noForkGate, kForking);
            continue;
        }
        if (!noForkGate.compare_exchange_weak(inside, inside + 1)) continue;
        if (!mayWaitForAFork || forkSafeLocksHeld > 0) return;
        const int32_t forks = forksWaiting.load();
        if (forks == 0) return;
        leaveNoFork();
        waitWhile(forksWaiting, forks);
    }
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

}  // namespace

void cleanUpAtThreadExit(void (*cleanup)()) {
    for (auto& slot : threadCleanups) {
        void (*expected)() = nullptr;
        if (slot.compare_exchange_strong(expected, cleanup) || expected == cleanup) return;
    }
}

NoForkScope::NoForkScope() {
    if (noForkDepth++ > 0) return;
    (void)&threadEnd;  // this thread's end runs the cleanups
    enterNoFork(forkAllowedDepth == 0);
}

NoForkScope::~NoForkScope() {
    if (--noForkDepth == 0) leaveNoFork();
}

ForkAllowedScope::ForkAllowedScope() : depth_(noForkDepth) {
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

// Every ForkSafeMutex of the process. Before a fork the forking thread takes all of them (and the
// registry's own lock); after it, parent and child each let them go.
class ForkSafeMutexRegistry {
public:
    static ForkSafeMutexRegistry& instance() {
        // Never destroyed: locks of libraries that unload late leave the list after static destruction.
        static auto* registry = new ForkSafeMutexRegistry;
        return *registry;
    }

    void add(ForkSafeMutex* lock) {
        std::lock_guard<std::mutex> guard(mutex_);
        lock->next_ = first_;
        if (first_) first_->previous_ = lock;
        first_ = lock;
    }

    void remove(ForkSafeMutex* lock) {
        std::lock_guard<std::mutex> guard(mutex_);
        if (lock->previous_) lock->previous_->next_ = lock->next_;
        if (lock->next_) lock->next_->previous_ = lock->previous_;
        if (first_ == lock) first_ = lock->next_;
        lock->previous_ = lock->next_ = nullptr;
    }

private:
    ForkSafeMutexRegistry() { ::pthread_atfork(&beforeFork, &afterForkInParent, &afterForkInChild); }

    // Takes every lock, and the no-fork gate, without waiting on one while holding others, so a thread
    // that takes two of them in another order cannot deadlock the fork: when one is busy, all are let
    // go and the round starts again. A thread that forks from inside a NoForkScope cannot wait for
    // itself: the gate is left out then. Forks of other threads wait on the registry's lock meanwhile,
    // counted among the waiting ones, so no thread enters the gate until the last of them is done.
    static void beforeFork() {
        ForkSafeMutexRegistry& registry = instance();
        const bool gated = noForkDepth == 0;
        if (gated) forksWaiting.fetch_add(1);
        for (;;) {
            registry.mutex_.lock();
            ForkSafeMutex* busy = nullptr;
            for (ForkSafeMutex* lock = registry.first_; lock; lock = lock->next_) {
                if (!lock->mutex_.try_lock()) {
                    busy = lock;
                    break;
                }
            }
            if (!busy && !gated) break;
            if (!busy) {
                int32_t inside = 0;
                if (noForkGate.compare_exchange_strong(inside, kForking)) break;
            }
            for (ForkSafeMutex* lock = registry.first_; lock != busy; lock = lock->next_)
                lock->mutex_.unlock();
            registry.mutex_.unlock();
            // A thread inside the gate is at work that ends without waiting for anything, and no one
            // enters meanwhile: wait until it leaves. A busy lock is held as briefly.
            if (const int32_t inside = noForkGate.load(); !busy && inside > 0)
                waitWhile(noForkGate, inside);
            else
                ::sched_yield();
        }
        registry.gated_ = gated;
    }

    static void releaseAll(bool child) {
        ForkSafeMutexRegistry& registry = instance();
        if (child) {
            // The child's one thread is all there is: no other fork waits, and only it can be inside.
            forksWaiting.store(0);
            noForkGate.store(noForkDepth > 0 ? 1 : 0);
        } else if (registry.gated_) {
            forksWaiting.fetch_sub(1);
            wakeAll(forksWaiting);
            noForkGate.store(0);
            wakeAll(noForkGate);
        }
        registry.gated_ = false;
        for (ForkSafeMutex* lock = registry.first_; lock; lock = lock->next_) lock->mutex_.unlock();
        registry.mutex_.unlock();
    }

    static void afterForkInParent() { releaseAll(false); }

    static void afterForkInChild() {
        generation.store(generationOf(forks.fetch_add(1, std::memory_order_relaxed) + 1),
                         std::memory_order_relaxed);
        releaseAll(true);
    }

    std::mutex mutex_;
    ForkSafeMutex* first_ = nullptr;
    bool gated_ = false;  // the fork under way holds the no-fork gate
};

namespace {
// The handlers are in place from the start, so every fork counts.
[[maybe_unused]] const bool registered = (ForkSafeMutexRegistry::instance(), true);
}  // namespace

ForkSafeMutex::ForkSafeMutex() {
    ForkSafeMutexRegistry::instance().add(this);
}

ForkSafeMutex::~ForkSafeMutex() {
    ForkSafeMutexRegistry::instance().remove(this);
}

void ForkSafeMutex::lock() {
    mutex_.lock();
    ++forkSafeLocksHeld;
}

bool ForkSafeMutex::try_lock() {
    if (!mutex_.try_lock()) return false;
    ++forkSafeLocksHeld;
    return true;
}

void ForkSafeMutex::unlock() {
    --forkSafeLocksHeld;
    mutex_.unlock();
}

}  // namespace platform
