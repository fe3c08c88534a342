#pragma once
// One window per user: the first instance holds an 8-byte shared-memory segment with its main window's
// native id and answers activation requests on a local socket; a later instance asks that window to
// come to the front (through the window system, and over the socket where a window of another process
// cannot be activated) instead of opening a window of its own. A segment left behind by an instance
// that was killed is taken over.
#include <QLocalServer>
#include <QObject>
#include <QSharedMemory>
#include <QString>
#include <cstdint>

class QWindow;

namespace zentrak::app {

// "Pavisto" followed by the user's id; with ZENTRAK_ROOT set, also a digest of that folder, so that a
// program run against a relocated root is an instance of its own.
QString singleInstanceKey();

class SingleInstance : public QObject {
    Q_OBJECT

public:
    explicit SingleInstance(const QString& key = singleInstanceKey(), QObject* parent = nullptr);
    ~SingleInstance() override;

    // Takes the segment. False when a running instance holds it; that instance has been asked to bring
    // its window to the front.
    bool acquire();

    // Writes the window's native id into the segment and brings the window to the front on every
    // activation request from now on.
    void publish(QWindow* window);

    // The window id that the running instance published; 0 when none (not yet published, or no
    // running instance).
    std::uint64_t publishedWindowId();

signals:
    void activationRequested();

private:
    bool createSegment();
    bool askRunningInstanceToActivate(int attempts);
    void activatePublishedWindow();
    void answerActivationRequests();

    QString key_;
    QSharedMemory segment_;
    QLocalServer server_;
};

}  // namespace zentrak::app
