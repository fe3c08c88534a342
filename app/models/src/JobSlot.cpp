/*
 * Runs background jobs through one process-wide slot that keeps the shared future of the last
 * started job. start first waits for that job, then launches the new one with std::async and
 * stores its future under the mutex. wait and busy copy the stored future under the lock and then
 * wait or poll outside it. Any exception from a job body becomes text passed to the failure
 * callback, and reportToGui queues a closure onto the receiver's thread.
 */
#include "zentrak/app/JobSlot.h"

#include <QMetaObject>
#include <chrono>
#include <exception>
#include <future>
#include <mutex>

#include "zentrak/app/QtText.h"

namespace zentrak::app {
namespace {

struct Slot {
    std::mutex mutex;  // guards last; never held while a job runs
    std::shared_future<void> last;

    // At process exit the last job is waited for.
    ~Slot() {
        if (last.valid()) last.wait();
    }
};

Slot& slot() {
    static Slot instance;
    return instance;
}

std::shared_future<void> lastJob() {
    std::lock_guard<std::mutex> lock(slot().mutex);
    return slot().last;
}

void runGuarded(const JobSlot::Body& body, const JobSlot::Failure& onFailure) {
    QString failure;
    try {
        body();
        return;
    } catch (const std::exception& exception) {
        failure = QString::fromUtf8(exception.what());
    } catch (...) {
        failure = unexpectedFailureText();
    }
    if (!onFailure) return;
    try {
        onFailure(failure);
    } catch (...) {
        // A failing report is dropped: the job ends all the same.
    }
}

}  // namespace

void JobSlot::start(Body body, Failure onFailure) {
    // Waiting first means the previous job has finished before the new one is launched.
    wait();
    std::shared_future<void> job =
        std::async(std::launch::async, [body = std::move(body), onFailure = std::move(onFailure)] {
            runGuarded(body, onFailure);
        }).share();
    std::lock_guard<std::mutex> lock(slot().mutex);
    slot().last = std::move(job);
}

void JobSlot::wait() {
    const std::shared_future<void> job = lastJob();
    if (job.valid()) job.wait();
}

bool JobSlot::busy() {
    const std::shared_future<void> job = lastJob();
    return job.valid() && job.wait_for(std::chrono::seconds(0)) != std::future_status::ready;
}

void reportToGui(QObject* receiver, std::function<void()> change) {
    QMetaObject::invokeMethod(receiver, std::move(change), Qt::QueuedConnection);
}

QString unexpectedFailureText() {
    return QStringLiteral("Erro inesperado");
}

}  // namespace zentrak::app
