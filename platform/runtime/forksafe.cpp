#include "platform/forksafe.h"

#include <pthread.h>
#include <sched.h>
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

// The number of threads inside a NoForkScope, or kForking while a fork holds the gate alone. Plain
// atomics, so that the child can open it again whatever thread it was taken by.
constexpr int64_t kForking = -1;
std::atomic<int64_t> noForkGate{0};
// The calling thread's depth of NoForkScope.
thread_local int noForkDepth = 0;
// Set while a fork is waiting: new scopes wait for it, so that busy threads cannot keep it out.
std::atomic<bool> forkWaiting{false};

// Enters the gate, waiting only while a fork is under way (a fork holds it for a moment and waits
// for nothing then).
void enterNoFork() {
    int64_t inside = noForkGate.load(std::memory_order_relaxed);
    for (;;) {
        if (inside == kForking) {
            ::sched_yield();
            inside = noForkGate.load(std::memory_order_relaxed);
        } else if (noForkGate.compare_exchange_weak(inside, inside + 1, std::memory_order_acquire)) {
            return;
        }
    }
}

void leaveNoFork() {
    noForkGate.fetch_sub(1, std::memory_order_release);
}

bool closeNoForkGate() {
    int64_t empty = 0;
    return noForkGate.compare_exchange_strong(empty, kForking, std::memory_order_acquire);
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
    // A thread starting a scope holds nothing of ours yet, so it can wait for a fork to be done.
    while (forkWaiting.load(std::memory_order_acquire)) ::sched_yield();
    enterNoFork();
}

NoForkScope::~NoForkScope() {
    if (--noForkDepth == 0) leaveNoFork();
}

ForkAllowedScope::ForkAllowedScope() : depth_(noForkDepth) {
    if (depth_ > 0) leaveNoFork();
    noForkDepth = 0;
}

ForkAllowedScope::~ForkAllowedScope() {
    noForkDepth = depth_;
    // Back into the scope: waits only while a fork is under way, never for one that is waiting.
    if (depth_ > 0) enterNoFork();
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
    // itself: the gate is left out then.
    static void beforeFork() {
        ForkSafeMutexRegistry& registry = instance();
        const bool gated = noForkDepth == 0;
        if (gated) forkWaiting.store(true, std::memory_order_release);
        for (;;) {
            registry.mutex_.lock();
            ForkSafeMutex* busy = nullptr;
            for (ForkSafeMutex* lock = registry.first_; lock; lock = lock->next_) {
                if (!lock->mutex_.try_lock()) {
                    busy = lock;
                    break;
                }
            }
            if (!busy && (!gated || closeNoForkGate())) {
                registry.gated_ = gated;
                return;
            }
            for (ForkSafeMutex* lock = registry.first_; lock != busy; lock = lock->next_)
                lock->mutex_.unlock();
            registry.mutex_.unlock();
            ::sched_yield();
        }
    }

    static void releaseAll() {
        ForkSafeMutexRegistry& registry = instance();
        if (registry.gated_) {
            registry.gated_ = false;
            noForkGate.store(0, std::memory_order_release);
            forkWaiting.store(false, std::memory_order_release);
        }
        for (ForkSafeMutex* lock = registry.first_; lock; lock = lock->next_) lock->mutex_.unlock();
        registry.mutex_.unlock();
    }

    static void afterForkInParent() { releaseAll(); }

    static void afterForkInChild() {
        generation.store(generationOf(forks.fetch_add(1, std::memory_order_relaxed) + 1),
                         std::memory_order_relaxed);
        releaseAll();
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

}  // namespace platform
