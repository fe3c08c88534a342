// Process-wide state across fork(): a child finds its own objects fresh and every fork-safe lock free,
// whatever the parent's other threads held at that moment.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "platform/forksafe.h"
#include "zentrak/testing/Eventually.h"

namespace platform {
namespace {

// Runs child in a forked process; its answer is the exit status (0: passed).
int inChild(const std::function<int()>& child) {
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(child());
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

struct Table {
    std::mutex mutex;
    int entries = 0;
};

TEST(PerProcess, AChildGetsAFreshObjectAndTheParentKeepsItsOwn) {
    static PerProcess<Table> table;
    Table& parents = table.get();
    parents.entries = 3;
    const uint64_t generation = processGeneration();

    // Another thread holds the parent's lock across the fork, as a thread in a dialog would.
    std::atomic<bool> held{false}, release{false};
    std::thread holder([&] {
        std::lock_guard<std::mutex> lock(parents.mutex);
        held = true;
        while (!release) std::this_thread::yield();
    });
    while (!held) std::this_thread::yield();

    EXPECT_EQ(inChild([&] {
                  Table& childs = table.get();
                  if (&childs == &parents || childs.entries != 0) return 1;
                  if (!childs.mutex.try_lock()) return 2;
                  childs.entries = 7;
                  if (&table.get() != &childs) return 3;  // made once per process
                  if (processGeneration() == generation) return 4;
                  return 0;
              }),
              0);
    release = true;
    holder.join();
    EXPECT_EQ(&table.get(), &parents);
    EXPECT_EQ(parents.entries, 3);
    EXPECT_EQ(processGeneration(), generation);
}

TEST(PerProcess, AGrandchildGetsAFreshObjectToo) {
    static PerProcess<Table> table;
    table.get().entries = 1;
    EXPECT_EQ(inChild([&] {
                  table.get().entries = 2;
                  return inChild([&] { return table.get().entries == 0 ? 0 : 1; });
              }),
              0);
    EXPECT_EQ(table.get().entries, 1);
}

TEST(ForkSafeMutex, ForksWhileOtherThreadsNestTheLocksLeaveThemFreeInTheChild) {
    static ForkSafeMutex first;
    static ForkSafeMutex second;
    static int guarded = 0;  // changed under both locks
    std::atomic<bool> stop{false};
    std::atomic<int> rounds{0};
    // One thread nests the locks in one order, the other takes them one at a time in the other:
    // whatever order the fork takes them in, it must neither deadlock nor leave one held.
    std::thread nesting([&] {
        while (!stop) {
            std::lock_guard<ForkSafeMutex> a(first);
            std::lock_guard<ForkSafeMutex> b(second);
            ++guarded;
            --guarded;
            ++rounds;
        }
    });
    std::thread single([&] {
        while (!stop) {
            { std::lock_guard<ForkSafeMutex> b(second); }
            { std::lock_guard<ForkSafeMutex> a(first); }
        }
    });
    for (int fork = 0; fork < 50; ++fork) {
        const int before = rounds;
        while (rounds == before) std::this_thread::yield();
        ASSERT_EQ(inChild([] {
                      if (!first.try_lock() || !second.try_lock()) return 1;
                      return guarded == 0 ? 0 : 2;  // no change was half done
                  }),
                  0)
            << "fork " << fork;
    }
    stop = true;
    nesting.join();
    single.join();
}

// Set by a fork handler of the test's own, which runs before the layer's (prepare handlers run in the
// reverse order of their registration): the fork has begun.
std::atomic<bool> forkBegun{false};

void watchForks() {
    static std::once_flag registered;
    std::call_once(registered, [] { ::pthread_atfork([] { forkBegun = true; }, nullptr, nullptr); });
    forkBegun = false;
}

TEST(NoForkScope, AForkWaitsUntilNoThreadIsInsideOne) {
    watchForks();
    std::atomic<bool> entered{false};
    std::atomic<bool> done{false};
    std::thread inside([&] {
        const NoForkScope noFork;
        entered = true;
        while (!forkBegun) std::this_thread::yield();
        // Work that a fork cut short would leave half done in the child.
        volatile unsigned sum = 0;
        for (unsigned k = 0; k < 20000000; ++k) sum = sum + k;
        done = true;
    });
    while (!entered) std::this_thread::yield();
    EXPECT_EQ(inChild([&] { return done ? 0 : 1; }), 0);
    inside.join();
}

TEST(NoForkScope, AThreadWaitingOutsideItsScopeDoesNotKeepAForkOut) {
    std::atomic<bool> waiting{false};
    std::atomic<bool> forked{false};
    std::thread waiter([&] {
        const NoForkScope noFork;
        const ForkAllowedScope slowWait;
        waiting = true;
        while (!forked) std::this_thread::yield();  // released only once the fork is done
    });
    while (!waiting) std::this_thread::yield();
    EXPECT_EQ(inChild([] { return 0; }), 0);
    forked = true;
    waiter.join();
}

TEST(ForkSafeMutex, AHolderWaitingWithForksAllowedStillKeepsAForkWaiting) {
    watchForks();
    static ForkSafeMutex lock;
    static int guarded = 0;  // changed while the lock is held
    std::atomic<bool> holding{false};
    std::thread holder([&] {
        const std::lock_guard<ForkSafeMutex> held(lock);
        ++guarded;
        const ForkAllowedScope slowWait;  // no way out of the gate with the lock held
        holding = true;
        while (!forkBegun) std::this_thread::yield();
        --guarded;
    });
    while (!holding) std::this_thread::yield();
    EXPECT_EQ(inChild([] { return lock.try_lock() && guarded == 0 ? 0 : 1; }), 0);
    holder.join();
}

// Whether the thread of this process is blocked in a futex wait (where the gate's waits block). Read
// with plain calls: a stream would take locks that are futexes too.
bool waitsOnAFutex(pid_t thread) {
    const std::string path = "/proc/self/task/" + std::to_string(thread) + "/syscall";
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char text[32] = {};
    const ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    return n > 0 && std::strtol(text, nullptr, 10) == SYS_futex;  // a running thread shows "running"
}

// Waits until done() holds, at most a bound far beyond any wait of a working gate: false then.
template <typename Done>
bool awaitBounded(Done done) {
    return zentrak::testing::eventually(done, std::chrono::seconds(30));
}

TEST(NoForkScope, AThreadComingBackFromAWaitLetsAWaitingForkGoFirst) {
    watchForks();
    const pid_t forker = ::gettid();
    std::atomic<pid_t> returning{0};
    std::atomic<bool> inside{false}, back{false}, forkDone{false}, keptOut{false};
    // It comes back while the fork waits for the other thread, then stays in its scope until the fork
    // is done: had it gone in first, the fork would wait for it, and it for the fork.
    std::thread comingBack([&] {
        const NoForkScope noFork;
        {
            const ForkAllowedScope slowWait;
            returning = ::gettid();
            awaitBounded([&] { return forkBegun && waitsOnAFutex(forker); });
        }
        back = true;
        keptOut = awaitBounded([&] { return forkDone.load(); });
    });
    // Work under way when the fork comes, which lasts until the other thread has tried to come back.
    std::thread working([&] {
        const NoForkScope noFork;
        inside = true;
        awaitBounded([&] { return forkBegun.load(); });
        awaitBounded([&] { return back || waitsOnAFutex(returning); });
    });
    while (!inside || !returning) std::this_thread::yield();
    EXPECT_EQ(inChild([&] { return back ? 1 : 0; }), 0) << "the thread came back before the fork";
    forkDone = true;
    comingBack.join();
    working.join();
    EXPECT_TRUE(keptOut) << "the fork waited for a thread that came back after it began";
}

}  // namespace
}  // namespace platform
