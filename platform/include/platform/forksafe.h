#pragma once
// Process-wide state in a process that may fork. The layer and the provider live inside other people's
// programs, and some of them fork while other threads are inside our code. Two kinds of state:
//
// - ForkSafeMutex guards state a child keeps (settings, caches). It must only be held briefly: fork()
//   waits until no thread holds one, so the child finds the state whole and every such lock free.
// - PerProcess<T> holds state a child must not share with its parent: handles, connections, open
//   dialogs, locks held across a network request or a dialog. A child's first use makes a fresh T; the
//   parent's object is left exactly as it was (its locks may be held, its threads and connections are
//   the parent's) and is never touched or destroyed in the child.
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

class PLATFORM_RUNTIME_API ForkSafeMutex {
public:
    ForkSafeMutex();
    ~ForkSafeMutex();
    ForkSafeMutex(const ForkSafeMutex&) = delete;
    ForkSafeMutex& operator=(const ForkSafeMutex&) = delete;

    void lock() { mutex_.lock(); }
    bool try_lock() { return mutex_.try_lock(); }
    void unlock() { mutex_.unlock(); }

private:
    friend class ForkSafeMutexRegistry;
    std::mutex mutex_;
    ForkSafeMutex* previous_ = nullptr;
    ForkSafeMutex* next_ = nullptr;
};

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
