#pragma once
// The one background job slot of the process. Every operation that may reach a service runs as a job;
// a new job starts only after the previous one has ended, whoever started it, so jobs never overlap.
// Jobs report back only by posting to the GUI thread (reportToGui).
#include <QObject>
#include <QString>
#include <functional>

namespace zentrak::app {

class JobSlot {
public:
    using Body = std::function<void()>;
    // Receives the text of an exception that the body let through; runs on the job's thread.
    using Failure = std::function<void(const QString& text)>;

    // Waits (on the calling thread) for the job started last, then runs body on a thread of its own.
    // Nothing a job throws goes further than onFailure.
    static void start(Body body, Failure onFailure = nullptr);

    // Waits until the job started last has ended. Models call it before they change or free what a
    // job may use; the process calls it at exit.
    static void wait();

    // Whether a job is running now.
    static bool busy();
};

// Runs change on receiver's thread (the GUI thread) from the event loop; dropped when receiver is
// destroyed first.
void reportToGui(QObject* receiver, std::function<void()> change);

// The text shown for an exception that is not a standard one.
QString unexpectedFailureText();

}  // namespace zentrak::app
