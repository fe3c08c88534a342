// Runs every registered Qt Test class headless, in the program's own temporary environment.
#include <QGuiApplication>
#include <QTest>

#include "QtTestRegistry.h"
#include "zentrak/testing/TestProcessRoot.h"

int main(int argc, char** argv) {
    const zentrak::testing::TestProcessRoot root;
    if (!root.ready()) return 2;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    int failed = 0;
    for (const auto& makeTest : zentrak::app::test::registeredTests()) {
        const std::unique_ptr<QObject> test = makeTest();
        failed += QTest::qExec(test.get(), argc, argv);
    }
    return failed == 0 ? 0 : 1;
}
