#pragma once
// Test programs that need Qt's GUI classes share one headless QGuiApplication. It lives until the
// process ends: destroying it leaves Qt's offscreen platform objects behind, which the leak checker
// would report.
#include <QGuiApplication>

namespace zentrak::app::test {

inline QGuiApplication& qtApplication() {
    static QGuiApplication* application = [] {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "zentrak_tests";
        static char* argv[] = {name, nullptr};
        return new QGuiApplication(argc, argv);
    }();
    return *application;
}

}  // namespace zentrak::app::test
