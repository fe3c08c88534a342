/*
 * Runs every transfer of the process through one libcurl multi handle, guarded by one mutex. Jobs
 * are added and removed under that lock. While a thread sits in curl_multi_poll, those changes are
 * only marked on the job and counted in queued_, and the poller is woken. The next round then
 * applies them through applyQueued. drive lets one waiting thread at a time run rounds and poll,
 * while the others sleep on changed_, which is notified after every round and every applied
 * change.
 */
#include "wininet_engine.h"

#include <algorithm>
#include <new>

#include "platform/forksafe.h"

namespace platform::wininet {

namespace {

// The longest a thread waits before it looks at its time-outs again.
constexpr auto kLongestWait = std::chrono::seconds(1);

// Rounds up, so a deadline 0.2 ms away gives 1 ms rather than a busy 0. A past deadline gives 0,
// and the cap of 1000 matches kLongestWait.
int millisecondsUntil(Engine::Clock::time_point until) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Engine::Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, 1000));
}

}  // namespace

Engine& Engine::current() {
    // Never destroyed: transfers may still end while the process exits.
    static auto* engines = new PerProcess<Engine>;
    return engines->get();
}

Engine::Engine() : multi_(curl_multi_init()) {
    if (!multi_) throw std::bad_alloc();
}

Engine::~Engine() {
    curl_multi_cleanup(multi_);
}

Engine::Lock Engine::lock() {
    return lockAllowingFork(mutex_);
}

void Engine::add(Lock& /*lock*/, EngineJob& job) {
    jobs_.push_back(&job);
    curl_easy_setopt(job.easy, CURLOPT_PRIVATE, &job);
    job.place = EngineJob::Place::Adding;
    ++queued_;
    // While another thread polls, the multi handle is its alone, so the add is only queued and the
    // poller woken to apply it.
    if (polling_) {
        curl_multi_wakeup(multi_);
    } else {
        applyQueued();
    }
}

void Engine::remove(Lock& lock, EngineJob& job) {
    using Place = EngineJob::Place;
    // A job still queued to be added never reached libcurl, so it is only dropped from jobs_ and
    // from the count.
    if (job.place == Place::Adding) {
        --queued_;
        job.place = Place::Out;
        jobs_.erase(std::find(jobs_.begin(), jobs_.end(), &job));
        return;
    }
    if (job.place == Place::In) {
        if (!polling_) {
            detach(job);
            return;
        }
        job.place = Place::Removing;
        ++queued_;
        curl_multi_wakeup(multi_);
    }
    // Also covers a removal queued by an earlier call. This returns only once the job is Out,
    // running applyQueued itself whenever nobody polls.
    while (job.place != Place::Out) {
        if (polling_) {
            waitForChange(lock, Clock::now() + kLongestWait);
        } else {
            applyQueued();
        }
    }
}

bool Engine::drive(Lock& lock, const std::function<Wait()>& check) {
    for (;;) {
        if (!polling_) round();
        const Wait wait = check();
        if (wait.over) return true;
        const auto now = Clock::now();
        if (now >= wait.deadline) return false;
        // Example: with a deadline 5 s away, the thread waits at most 1 s and then asks check
        // again.
        const auto until = wait.deadline - now > kLongestWait ? now + kLongestWait : wait.deadline;
        if (polling_) {
            waitForChange(lock, until);
            continue;
        }
        // This thread polls for all; threads that come meanwhile queue their changes and wake it.
        polling_ = true;
        {
            const ForkAllowedScope waiting;
            // The poll runs unlocked so other threads can queue changes. polling_ stays true
            // meanwhile, so they leave multi_ alone.
            lock.unlock();
            curl_multi_poll(multi_, nullptr, 0, millisecondsUntil(until), nullptr);
            lock.lock();
        }
        polling_ = false;
    }
}

// Runs libcurl for every transfer and hands each ended one its result.
void Engine::round() {
    applyQueued();
    int running = 0;
    const bool failed = curl_multi_perform(multi_, &running) != CURLM_OK;
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
        if (message->msg != CURLMSG_DONE) continue;
        char* job = nullptr;
        curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &job);
        const CURLcode result = message->data.result;  // gone once the handle is removed
        auto& ended = *static_cast<EngineJob*>(static_cast<void*>(job));
        detach(ended);
        ended.done = true;
        ended.result = result;
    }
    // If curl_multi_perform failed, every job still held is ended with CURLE_OUT_OF_MEMORY.
    while (failed && !jobs_.empty()) {
        EngineJob& job = *jobs_.back();
        detach(job);
        job.done = true;
        job.result = CURLE_OUT_OF_MEMORY;
    }
    changed_.notify_all();
}

void Engine::applyQueued() {
    using Place = EngineJob::Place;
    if (queued_ == 0) return;
    // Walking backwards keeps the indices still to be visited valid after an erase at i.
    for (size_t i = jobs_.size(); i-- > 0;) {
        EngineJob& job = *jobs_[i];
        if (job.place == Place::Adding) {
            --queued_;
            if (curl_multi_add_handle(multi_, job.easy) == CURLM_OK) {
                job.place = Place::In;
            } else {
                job.place = Place::Out;
                jobs_.erase(jobs_.begin() + static_cast<std::ptrdiff_t>(i));
                job.done = true;
                job.result = CURLE_FAILED_INIT;
            }
        } else if (job.place == Place::Removing) {
            --queued_;
            detach(job);
        }
    }
    changed_.notify_all();
}

void Engine::detach(EngineJob& job) {
    curl_multi_remove_handle(multi_, job.easy);
    job.place = EngineJob::Place::Out;
    jobs_.erase(std::find(jobs_.begin(), jobs_.end(), &job));
}

void Engine::waitForChange(Lock& lock, Clock::time_point until) {
    const ForkAllowedScope waiting;
    changed_.wait_until(lock, until);
}

}  // namespace platform::wininet
