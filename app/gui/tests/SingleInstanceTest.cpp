/*
 * Tests single-instance behaviour at two levels. In one process, two SingleInstance objects share
 * a fresh random key. The first acquires and publishes a window id, and the second fails to
 * acquire, reads that id and triggers the first's activationRequested. Across processes,
 * ProgramStarts runs the real program on an X display and counts titled top-level windows with
 * xwininfo. A second start must exit with code 1, and after the first is SIGKILLed a third start
 * must show a window again.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QSignalSpy>
#include <QUuid>
#include <QWindow>

#include "ScreenHarness.h"
#include "zentrak/app/SingleInstance.h"
#include "zentrak/testing/TempRoot.h"

namespace zentrak::app {
namespace {

using test::waitFor;

// How long a process may take to start, answer or end before the test gives up (a hang, not a timing).
constexpr int kPatienceMs = 120000;

TEST(SingleInstance, ALaterInstanceIsRefusedAndAsksTheFirstToComeToTheFront) {
    test::qtApplication();
    // A random UUID in the key keeps this test apart from other runs or a running program on the
    // same machine.
    const QString key = "zentrak-test-" + QUuid::createUuid().toString(QUuid::WithoutBraces);
    SingleInstance first(key);
    ASSERT_TRUE(first.acquire());
    // Before publish is called, the published window id reads as 0.
    EXPECT_EQ(first.publishedWindowId(), 0u);
    QWindow window;
    first.publish(&window);
    QSignalSpy activations(&first, &SingleInstance::activationRequested);

    SingleInstance second(key);
    EXPECT_FALSE(second.acquire());
    // The later instance reads the id of the window it asked to come to the front.
    EXPECT_EQ(second.publishedWindowId(), static_cast<std::uint64_t>(window.winId()));
    // The activation arrives asynchronously, so the spy's count is waited for rather than checked
    // at once.
    EXPECT_TRUE(waitFor([&] { return activations.count() == 1; }));
}

// Top-level windows titled "Zentrak" on the display.
int zentrakWindows() {
    QProcess tree;
    tree.start("xwininfo", {"-root", "-tree"});
    // A hang returns -1, which never equals the counts the tests wait for, so such a wait fails
    // rather than passing.
    if (!tree.waitForFinished(kPatienceMs)) return -1;
    // Counts the quoted title in the window tree listing, where xwininfo prints each window's name
    // in double quotes.
    return QString::fromUtf8(tree.readAllStandardOutput()).count(QStringLiteral("\"Zentrak\""));
}

class ProgramStarts : public ::testing::Test {
protected:
    void SetUp() override {
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            GTEST_SKIP() << "needs an X display (the test runs under xvfb-run)";
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // All three processes share the temporary root, so they contend for the same installation
        // state.
        environment.insert("ZENTRAK_ROOT", QString::fromStdString(root.path()));
        environment.insert("QT_QPA_PLATFORM", "xcb");
        environment.insert("ASAN_OPTIONS", "detect_leaks=0");  // the program's exit is not what is tested
        for (QProcess* program : {&first, &second, &third}) {
            program->setProcessEnvironment(environment);
            program->setProgram(ZENTRAK_PROGRAM);
            // The program's stderr goes straight to the test output for diagnosis, while stdout
            // stays captured.
            program->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        }
    }
    // Kills any program still running, for example after a failed ASSERT, so no process outlives
    // the test.
    void TearDown() override {
        for (QProcess* program : {&first, &second, &third}) {
            if (program->state() != QProcess::NotRunning) {
                program->kill();
                program->waitForFinished(kPatienceMs);
            }
        }
    }

    zentrak::testing::TempRoot root;
    QProcess first, second, third;
};

TEST_F(ProgramStarts, ASecondStartExitsOneAndAfterTheFirstIsKilledANewStartShowsAWindow) {
    first.start();
    ASSERT_TRUE(first.waitForStarted(kPatienceMs));
    ASSERT_TRUE(waitFor([] { return zentrakWindows() == 1; })) << zentrakWindows();

    second.start();
    ASSERT_TRUE(second.waitForFinished(kPatienceMs));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 1);
    EXPECT_EQ(zentrakWindows(), 1);
    EXPECT_EQ(first.state(), QProcess::Running);

    ::kill(static_cast<pid_t>(first.processId()), SIGKILL);
    ASSERT_TRUE(first.waitForFinished(kPatienceMs));
    ASSERT_TRUE(waitFor([] { return zentrakWindows() == 0; }));

    third.start();
    ASSERT_TRUE(third.waitForStarted(kPatienceMs));
    EXPECT_TRUE(waitFor([] { return zentrakWindows() == 1; })) << zentrakWindows();
    EXPECT_EQ(third.state(), QProcess::Running);
}

}  // namespace
}  // namespace zentrak::app
