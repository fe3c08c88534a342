#include "platform/forksafe.h"

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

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

    // Takes every lock without waiting on one while holding others, so a thread that takes two of
    // them in another order cannot deadlock the fork: when one is busy, all are let go and the round
    // starts again.
    static void beforeFork() {
        ForkSafeMutexRegistry& registry = instance();
        for (;;) {
            registry.mutex_.lock();
            ForkSafeMutex* busy = nullptr;
            for (ForkSafeMutex* lock = registry.first_; lock; lock = lock->next_) {
                if (!lock->mutex_.try_lock()) {
                    busy = lock;
                    break;
                }
            }
            if (!busy) return;
            for (ForkSafeMutex* lock = registry.first_; lock != busy; lock = lock->next_)
                lock->mutex_.unlock();
            registry.mutex_.unlock();
            ::sched_yield();
        }
    }

    static void releaseAll() {
        ForkSafeMutexRegistry& registry = instance();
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
