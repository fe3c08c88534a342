/*
 * Keeps one instance per key. acquire creates a shared-memory segment, zeroed so readers see
 * window id 0 until publish stores the real one. publish also listens on a local socket and turns
 * any "activate" message into activationRequested, which shows, raises and activates the window. A
 * later instance that cannot create the segment writes to that socket and also activates the
 * published window id directly.
 */
#include "zentrak/app/SingleInstance.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QLocalSocket>
#include <QThread>
#include <QWindow>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace zentrak::app {
namespace {

constexpr int kSegmentSize = 8;
const QByteArray kActivate = "activate\n";

// The activation socket lives in the user's runtime folder when there is one.
QString socketName(const QString& key) {
    // Without a usable XDG_RUNTIME_DIR the bare name is used, and QLocalServer decides where it
    // lives.
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir(QString::fromLocal8Bit(runtime)).exists())
        return QDir(QString::fromLocal8Bit(runtime)).filePath(key + ".activate");
    return key + ".activate";
}

}  // namespace

QString singleInstanceKey() {
    QString key = QStringLiteral("Pavisto") + QString::number(::getuid());
    const QByteArray root = qgetenv("ZENTRAK_ROOT");
    // A set root adds a dash and the first 16 hex digits of its SHA-1, so each root gets its own
    // segment and its own socket.
    if (!root.isEmpty())
        key += QLatin1Char('-') +
               QString::fromLatin1(QCryptographicHash::hash(root, QCryptographicHash::Sha1).toHex().left(16));
    return key;
}

SingleInstance::SingleInstance(const QString& key, QObject* parent)
    : QObject(parent), key_(key), segment_(key) {}

SingleInstance::~SingleInstance() {
    server_.close();
}

bool SingleInstance::createSegment() {
    // This fails with AlreadyExists when the segment under this key is still present.
    if (!segment_.create(kSegmentSize, QSharedMemory::ReadWrite)) return false;
    segment_.lock();
    std::memset(segment_.data(), 0, kSegmentSize);
    segment_.unlock();
    return true;
}

bool SingleInstance::acquire() {
    if (createSegment()) return true;
    if (segment_.error() != QSharedMemory::AlreadyExists) return false;
    // One quick attempt; an answer means a live instance holds the segment.
    if (askRunningInstanceToActivate(1)) {
        activatePublishedWindow();
        return false;
    }
    // Nobody answers: either the holder was killed and left the segment behind, or it is still starting.
    // Detaching as the last user removes a segment nobody holds any more.
    if (segment_.attach(QSharedMemory::ReadWrite)) segment_.detach();
    // A second failure means another instance won the race. Up to 50 attempts, 100 ms apart, give
    // it about five seconds to start listening.
    if (createSegment()) return true;
    askRunningInstanceToActivate(50);
    activatePublishedWindow();
    return false;
}

std::uint64_t SingleInstance::publishedWindowId() {
    // When the segment is not attached, it is attached only for this read and detached afterwards,
    // leaving the object as it was.
    const bool attachedHere = !segment_.isAttached();
    if (attachedHere && !segment_.attach(QSharedMemory::ReadWrite)) return 0;
    std::uint64_t id = 0;
    // The id stays 0 when the segment is smaller than 8 bytes or cannot be locked.
    if (segment_.size() >= kSegmentSize && segment_.lock()) {
        std::memcpy(&id, segment_.data(), sizeof id);
        segment_.unlock();
    }
    if (attachedHere) segment_.detach();
    return id;
}

// Only called while an instance is known to run, so the id does not name a window of a dead one.
void SingleInstance::activatePublishedWindow() {
    const std::uint64_t id = publishedWindowId();
    if (id == 0) return;
    // Wraps the other process's window by its native id; the wrapper is freed on return.
    const std::unique_ptr<QWindow> window(QWindow::fromWinId(static_cast<WId>(id)));
    if (!window) return;
    window->requestActivate();
    QCoreApplication::processEvents();  // sends the request before this process ends
}

bool SingleInstance::askRunningInstanceToActivate(int attempts) {
    for (int attempt = 0; attempt < attempts; ++attempt) {
        // The pause comes only between attempts, never before the first.
        if (attempt > 0) QThread::msleep(100);
        QLocalSocket socket;
        socket.connectToServer(socketName(key_));
        // No listener counts as a failed attempt, so each attempt can also wait up to a second to
        // connect.
        if (!socket.waitForConnected(1000)) continue;
        socket.write(kActivate);
        const bool sent = socket.waitForBytesWritten(1000);
        socket.disconnectFromServer();
        // Success means the message left this side; no reply from the running instance is awaited.
        if (sent) return true;
    }
    return false;
}

void SingleInstance::publish(QWindow* window) {
    // Only the instance that created the segment is attached here, so only it writes the id.
    if (window && segment_.isAttached()) {
        const std::uint64_t id = static_cast<std::uint64_t>(window->winId());
        segment_.lock();
        std::memcpy(segment_.data(), &id, sizeof id);
        segment_.unlock();
    }
    if (window) {
        connect(this, &SingleInstance::activationRequested, window, [window] {
            window->show();
            window->raise();
            window->requestActivate();
        });
    }
    answerActivationRequests();
}

void SingleInstance::answerActivationRequests() {
    const QString name = socketName(key_);
    // Removes a leftover socket file so that listen does not fail on it.
    QLocalServer::removeServer(name);  // a socket file left by a killed instance
    // Only the same user may connect.
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    // If listening fails, the id stays published but no activation request is answered.
    if (!server_.listen(name)) return;
    connect(&server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = server_.nextPendingConnection()) {
            // Each connection's socket deletes itself once the client disconnects.
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
                if (socket->readAll().contains("activate")) emit activationRequested();
            });
        }
    });
}

}  // namespace zentrak::app
