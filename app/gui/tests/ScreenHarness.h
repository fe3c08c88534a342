#pragma once
// The desktop program's root screen loaded in the test process over the real models, as the GUI
// start loads it: waits on conditions, reads items by objectName, and saves screenshots into
// $ZENTRAK_SCREENSHOTS when that is set.
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickWindow>
#include <QStringList>
#include <QTimer>
#include <QtQml>
#include <functional>
#include <memory>

#include "QtApplication.h"
#include "zentrak/app/DesktopModels.h"
#include "zentrak/app/GuiStart.h"
#include "zentrak/app/IdentityAtStart.h"
#include "zentrak/app/Resources.h"

namespace zentrak::app::test {

// Runs the event loop until condition holds or the time is up; returns the condition. The time is a
// safety net for a hang, never what the test waits for.
inline bool waitFor(const std::function<bool()>& condition, int milliseconds = 120000) {
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > milliseconds) return false;
        QEventLoop loop;
        QTimer::singleShot(10, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

// Lets animations and bindings settle.
inline void settle(int milliseconds = 700) {
    QElapsedTimer timer;
    timer.start();
    waitFor([&] { return timer.elapsed() >= milliseconds; }, milliseconds + 1000);
}

class ScreenHarness {
public:
    explicit ScreenHarness(zentrak::model::Zentrak* identity)
        : ScreenHarness(IdentityAtStart{identity, {}}) {}
    explicit ScreenHarness(const IdentityAtStart& start) {
        qputenv("QT_QUICK_BACKEND", "software");
        qtApplication();
        initScreenResources();
        registerQmlTypes();
        models = std::make_unique<DesktopModels>();
        models->handOver(start);
        models->versionVerifier->setCurrentVersion(kProgramVersion);
        models->certificatesTableModel->updateCertificates();
        engine = std::make_unique<QQmlApplicationEngine>();
        QObject::connect(engine.get(), &QQmlApplicationEngine::warnings,
                         [this](const QList<QQmlError>& list) {
                             for (const QQmlError& warning : list) warnings << warning.toString();
                         });
        for (const auto& [name, object] : models->contextProperties())
            engine->rootContext()->setContextProperty(name, object);
        engine->load(QUrl("qrc:/main.qml"));
        if (!engine->rootObjects().isEmpty())
            window = qobject_cast<QQuickWindow*>(engine->rootObjects().first());
        if (window) waitFor([this] { return window->isExposed(); });
    }
    ~ScreenHarness() {
        engine.reset();
        models.reset();
    }

    // Looks in the object tree, then in the visual tree (items a Loader made are only there).
    QQuickItem* item(const char* objectName) const {
        if (!window) return nullptr;
        if (QQuickItem* found = window->findChild<QQuickItem*>(objectName)) return found;
        return visualChild(window->contentItem(), QString::fromLatin1(objectName));
    }
    static QQuickItem* visualChild(QQuickItem* parent, const QString& objectName) {
        for (QQuickItem* child : parent->childItems()) {
            if (child->objectName() == objectName) return child;
            if (QQuickItem* found = visualChild(child, objectName)) return found;
        }
        return nullptr;
    }
    bool visible(const char* objectName) const {
        QQuickItem* found = item(objectName);
        return found && found->isVisible();
    }

    void screenshot(const QString& name) const {
        const QByteArray folder = qgetenv("ZENTRAK_SCREENSHOTS");
        if (folder.isEmpty() || !window) return;
        QDir().mkpath(QString::fromLocal8Bit(folder));
        const QImage image = window->grabWindow();
        const QString path = QDir(QString::fromLocal8Bit(folder)).filePath(name + ".png");
        if (!image.save(path))
            qWarning("cannot save %s (%dx%d)", qPrintable(path), image.width(), image.height());
    }

    std::unique_ptr<DesktopModels> models;
    std::unique_ptr<QQmlApplicationEngine> engine;
    QQuickWindow* window = nullptr;
    QStringList warnings;
};

}  // namespace zentrak::app::test
