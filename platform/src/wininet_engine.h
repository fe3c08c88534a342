#pragma once
// The process's one libcurl multi handle, which drives the transfers of every WinINet request handle.
// libcurl gives each multi handle a wake-up socket pair that a program the host spawns would inherit,
// so there is one per process, not one per request. A child made by fork() makes its own engine and
// never touches its parent's.
//
// Threads take turns: a thread waiting for its transfer runs libcurl for all transfers while nobody
// else does, and then waits in curl_multi_poll for the next event; the others wait for its rounds.
// The lock is held only for quick libcurl calls, never across the poll. Handles added or removed
// while a thread polls are queued and the poll woken.
#include <curl/curl.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <vector>

namespace platform::wininet {

// One easy handle's part in the engine. These fields, and all that the handle's callbacks write, are
// guarded by the engine's lock.
struct EngineJob {
    CURL* easy = nullptr;
    bool done = false;  // the transfer ended, with result
    CURLcode result = CURLE_OK;

private:
    friend class Engine;
    enum class Place { Out, Adding, In, Removing };
    Place place = Place::Out;
};

class Engine {
public:
    using Clock = std::chrono::steady_clock;
    using Lock = std::unique_lock<std::mutex>;

    // This process's engine. Throws std::bad_alloc when libcurl cannot make one.
    static Engine& current();

    Engine();
    ~Engine();  // the process's engine is never destroyed; one that lost the race to be it is
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // The engine's lock, taken letting forks happen meanwhile (its holder may be waiting for a fork).
    Lock lock();

    // Starts the job's transfer (the job must be out of the engine). May throw std::bad_alloc.
    void add(Lock& lock, EngineJob& job);
    // Takes the job's handle out of the engine; once this returns, libcurl no longer touches it.
    void remove(Lock& lock, EngineJob& job);

    // What a waiting thread is waiting for: whether it is over, else until when it may wait.
    struct Wait {
        bool over = false;
        Clock::time_point deadline = Clock::time_point::max();
    };
    // Drives every transfer until check (asked under the lock) says the wait is over: true, or its
    // deadline passed: false.
    bool drive(Lock& lock, const std::function<Wait()>& check);

private:
    void round();
    void applyQueued();
    void detach(EngineJob& job);
    void waitForChange(Lock& lock, Clock::time_point until);

    CURLM* multi_ = nullptr;
    std::mutex mutex_;
    std::condition_variable changed_;  // after every round and every change of a job's place
    bool polling_ = false;             // a thread is in curl_multi_poll; the multi handle is its alone
    std::vector<EngineJob*> jobs_;     // every job the engine holds, in any place but Out
    size_t queued_ = 0;                // of which Adding or Removing
};

}  // namespace platform::wininet
