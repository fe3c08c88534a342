#pragma once
// Process-wide state in a process that may fork. The layer and the provider live inside other people's
// programs, and some of them fork while other threads are inside our code. Three tools:
//
// - ForkSafeMutex guards state a child keeps (settings, caches). It must only be held briefly and
//   never across a wait: fork() waits until no thread holds one, so the child finds the state whole
//   and every such lock free.
// - PerProcess<T> holds state a child must not share with its parent: handles, connections, open
//   dialogs, locks held across a network request or a dialog. A child's first use makes a fresh T; the
//   parent's object is left exactly as it was (its locks may be held, its threads and connections are
//   the parent's) and is never touched or destroyed in the child.
// - NoForkScope marks work during which the process must not fork: calls into libraries that keep
//   locks and one-time set-ups of their own (OpenSSL, libcurl, the C++ runtime's static guards), which
//   a fork would leave held, or half done, in the child for ever. fork() waits until no thread is in
//   such a scope. A thread in one lets forks happen while it waits for anything another thread or
//   process may hold up (the network, a peer, a dialog, a file lock, a lock held across them) with
//   ForkAllowedScope; inside a scope a thread only does work that ends by itself.
//
// Their bookkeeping lives in the shared runtime library, so every copy of the layer in one process
// agrees on it.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <utility>

#include "platform/runtime.h"

namespace platform {

// Changes in every child fork() makes: compare it with a stored value to tell whether this process is
// still the one that stored it.
PLATFORM_RUNTIME_API uint64_t processGeneration();

// Holding one counts as being inside a NoForkScope (a ForkAllowedScope does not leave it then). Taking
// one waits for a fork under way, never for one that waits: the taker may hold locks of its own.
class PLATFORM_RUNTIME_API ForkSafeMutex {
public:
    ForkSafeMutex() = default;
    ForkSafeMutex(const ForkSafeMutex&) = delete;
    ForkSafeMutex& operator=(const ForkSafeMutex&) = delete;

    void lock();
    bool try_lock();
    void unlock();

private:
    std::mutex mutex_;
};

// While a thread is inside one (nested ones count once), fork() waits. Once a fork waits, a thread that
// enters its first lets the fork go first, so the fork waits only for work already under way; a thread
// opening the scope during a ForkAllowedScope goes on (it may hold what a thread inside needs).
class PLATFORM_RUNTIME_API NoForkScope {
public:
    NoForkScope();
    ~NoForkScope();
    NoForkScope(const NoForkScope&) = delete;
    NoForkScope& operator=(const NoForkScope&) = delete;
};

// Leaves the thread's NoForkScope for the life of the object, for a wait that may be long (a thread
// holding a ForkSafeMutex stays inside, so the child finds that lock free). Coming back,
// it lets a waiting fork go first: a lock it still holds then must be one that every thread takes with
// lockAllowingFork, never one a thread inside a NoForkScope waits for.
class PLATFORM_RUNTIME_API ForkAllowedScope {
public:
    ForkAllowedScope();
    ~ForkAllowedScope();
    ForkAllowedScope(const ForkAllowedScope&) = delete;
    ForkAllowedScope& operator=(const ForkAllowedScope&) = delete;

private:
    int depth_;
};

// Has cleanup run inside a NoForkScope when a thread that has been inside one ends, before the
// thread-local destructors of libraries run: for a library (of those that stay loaded) that tidies a
// thread's state under locks of its own. At most a handful; registering one twice runs it once.
PLATFORM_RUNTIME_API void cleanUpAtThreadExit(void (*cleanup)());

// Takes a lock that another thread may hold across a slow wait, letting forks happen meanwhile.
template <typename Mutex>
std::unique_lock<Mutex> lockAllowingFork(Mutex& mutex) {
    ForkAllowedScope waiting;
    return std::unique_lock<Mutex>(mutex);
}

template <typename T>
class PerProcess {
public:
    constexpr PerProcess() = default;
    // Destroys this process's object. State that threads may still use while the process ends is held
    // by a holder that is never destroyed itself.
    ~PerProcess() { destroyOwn(); }
    PerProcess(const PerProcess&) = delete;
    PerProcess& operator=(const PerProcess&) = delete;

    // This process's object, made on first use in this process.
    T& get() {
        const uint64_t generation = processGeneration();
        Instance* current = current_.load(std::memory_order_acquire);
        if (current && current->generation == generation) return current->value;
        // The parent's objects stay reachable from the new one and are never destroyed here.
        auto* made = new Instance(generation, current);
        for (;;) {
            if (current_.compare_exchange_weak(current, made, std::memory_order_acq_rel)) return made->value;
            if (current && current->generation == generation) {
                delete made;  // another thread of this process was first
                return current->value;
            }
            made->previous = current;
        }
    }

    // Destroys this process's object, if it has made one; the parents' objects stay.
    void destroyOwn() {
        Instance* current = current_.load(std::memory_order_acquire);
        if (!current || current->generation != processGeneration()) return;
        if (current_.compare_exchange_strong(current, current->previous, std::memory_order_acq_rel))
            delete current;
    }

private:
    struct Instance {
        Instance(uint64_t generation, Instance* previous) : generation(generation), previous(previous) {}
        uint64_t generation;
        Instance* previous;
        T value;
    };
    std::atomic<Instance*> current_{nullptr};
};

}  // namespace platform
