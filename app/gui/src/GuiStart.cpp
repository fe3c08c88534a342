/*
 * Starts the desktop GUI in a fixed order: it picks the rendering backend, claims the per-user
 * instance, builds the models and hands them the identity loaded at start, then loads the root QML
 * document with the models as context properties and runs the event loop. A second instance
 * therefore quits before any model exists. The models and context properties are in place before
 * the root document loads.
 */
#include "zentrak/app/GuiStart.h"

#include <QApplication>
#include <QOpenGLContext>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQmlError>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QWindow>
#include <QtQml>
#include <iostream>

#include "zentrak/app/DesktopModels.h"
#include "zentrak/app/HierarchyItemModel.h"
#include "zentrak/app/IdentityAtStart.h"
#include "zentrak/app/Resources.h"
#include "zentrak/app/SingleInstance.h"
#include "zentrak/model/ServiceDiagnostics.h"

namespace zentrak::app {

void registerQmlTypes() {
    qmlRegisterType<HierarchyItemModel>("hierarchyItemModel", 1, 1, "HierarchyItemModel");
    qRegisterMetaType<HierarchyItemModel*>("HierarchyItemModel*");
}

int runGui(int argc, char** argv) {
    return runGui(argc, argv, QStringLiteral("qrc:/main.qml"));
}

int runGui(int argc, char** argv, const QString& rootDocument) {
    // Application attributes take effect only when set before the QApplication is constructed.
    QCoreApplication::setAttribute(Qt::AA_UseSoftwareOpenGL);
    QApplication application(argc, argv);
    // Without a usable OpenGL (a headless or remote display) the screens are drawn in software.
    if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND") && !QOpenGLContext().create())
        QQuickWindow::setSceneGraphBackend(QSGRendererInterface::Software);

    SingleInstance instance;
    // A second instance exits with 1 once the first has been asked to come forward.
    if (!instance.acquire()) return 1;

    model::setServiceDiagnostics(true);
    initScreenResources();

    // Destroyed after the engine; its destructor waits for the last background job.
    DesktopModels models;
    registerQmlTypes();

    const IdentityAtStart start = loadIdentityAtStart();
    // A load error is reported but does not stop the start; the models still receive whatever was
    // loaded.
    if (!start.error.isEmpty()) std::cerr << "zentrak: " << start.error.toStdString() << std::endl;
    models.handOver(start);
    models.versionVerifier->setCurrentVersion(kProgramVersion);
    try {
        models.certificatesTableModel->updateCertificates();
    } catch (...) {
        // The screens start without the first refresh.
    }

    QQmlApplicationEngine engine;
    QList<QQmlError> loadErrors;
    // This is connected before load, so warnings raised during loading are kept for the failure
    // message.
    QObject::connect(&engine, &QQmlApplicationEngine::warnings,
                     [&loadErrors](const QList<QQmlError>& warnings) { loadErrors += warnings; });
    for (const auto& [name, object] : models.contextProperties())
        engine.rootContext()->setContextProperty(name, object);
    engine.load(QUrl(rootDocument));
    QWindow* window =
        engine.rootObjects().isEmpty() ? nullptr : qobject_cast<QWindow*>(engine.rootObjects().first());
    if (!window) {
        std::cerr << "zentrak: cannot load " << rootDocument.toStdString();
        if (!loadErrors.isEmpty()) std::cerr << ": " << loadErrors.first().toString().toStdString();
        std::cerr << std::endl;
        return 1;
    }
    // Publishing only now gives later instances a real window id to bring forward.
    instance.publish(window);
    return application.exec();
}

}  // namespace zentrak::app
