// Runs every registered Qt Test class headless, in the program's own temporary environment. The
// models need no window system: a core application serves (URLs reach the desktop through handlers).
#include <QCoreApplication>
#include <QTest>

#include "QtTestRegistry.h"
#include "zentrak/testing/TestProcessRoot.h"

int main(int argc, char** argv) {
    const zentrak::testing::TestProcessRoot root;
    if (!root.ready()) return 2;
    QCoreApplication application(argc, argv);
    int failed = 0;
    for (const auto& makeTest : zentrak::app::test::registeredTests()) {
        const std::unique_ptr<QObject> test = makeTest();
        failed += QTest::qExec(test.get(), argc, argv);
    }
    return failed == 0 ? 0 : 1;
}
