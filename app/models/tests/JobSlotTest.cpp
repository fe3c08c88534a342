/*
 * Tests JobSlot, which runs jobs off the GUI thread one at a time. start takes a job and an
 * optional failure report, wait blocks until the job ends, and busy tells whether one is running.
 * reportToGui carries work back to the GUI thread and drops it once its receiver is destroyed.
 */
#include <QSignalSpy>
#include <QTest>
#include <atomic>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ModelsTestSupport.h"
#include "QtTestRegistry.h"
#include "zentrak/app/JobSlot.h"
#include "zentrak/app/VerificationConnectionServer.h"

namespace zentrak::app::test {

class JobSlotTest : public QObject {
    Q_OBJECT

private slots:
    // The releaser frees the first job only after the second start is reached. Since firstEnded
    // was already true when the second start returned, start waits for a running job before
    // beginning the next. The log shows the two jobs never interleave.
    void quickJobsRunOneAfterTheOther() {
        std::mutex mutex;
        std::vector<std::string> log;
        auto note = [&](const std::string& event) {
            std::lock_guard<std::mutex> lock(mutex);
            log.push_back(event);
        };
        std::atomic<bool> firstRunning{false}, secondRequested{false}, release{false}, firstEnded{false};
        JobSlot::start([&] {
            note("first begins");
            firstRunning = true;
            while (!release) std::this_thread::yield();
            note("first ends");
            firstEnded = true;
        });
        std::thread releaser([&] {
            while (!firstRunning || !secondRequested) std::this_thread::yield();
            release = true;
        });
        secondRequested = true;
        JobSlot::start([&] {
            note("second begins");
            note("second ends");
        });
        const bool firstHadEnded = firstEnded;
        releaser.join();
        JobSlot::wait();
        QVERIFY(firstHadEnded);
        QCOMPARE(log,
                 (std::vector<std::string>{"first begins", "first ends", "second begins", "second ends"}));
        QVERIFY(!JobSlot::busy());
    }

    // Kind 0 throws a std::runtime_error whose message text is reported. Kind 1 throws an int,
    // which is reported as unexpectedFailureText().
    void anExceptionEndsTheJobWithItsText_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("text");
        QTest::newRow("standard exception") << 0 << QStringLiteral("Tempo esgotado");
        QTest::newRow("anything else") << 1 << unexpectedFailureText();
    }
    void anExceptionEndsTheJobWithItsText() {
        QFETCH(int, kind);
        QFETCH(QString, text);
        QString reported;
        JobSlot::start(
            [kind] {
                if (kind == 0) throw std::runtime_error("Tempo esgotado");
                throw 42;
            },
            [&](const QString& failure) { reported = failure; });
        JobSlot::wait();
        QCOMPARE(reported, text);
    }

    // Even when the failure report itself throws, the job ends and the slot is left idle.
    void aFailingReportStillEndsTheJob() {
        JobSlot::start([] { throw std::runtime_error("x"); }, [](const QString&) { throw 1; });
        JobSlot::wait();
        QVERIFY(!JobSlot::busy());
    }

    // Both reports are queued from the job's thread and none runs before settle. Deleting one
    // receiver first means only the kept receiver's report runs.
    void reportsReachTheGuiThreadAndAreDroppedWithTheirReceiver() {
        auto* kept = new VerificationConnectionServer;
        auto* destroyed = new VerificationConnectionServer;
        QSignalSpy spy(kept, &VerificationConnectionServer::changedOffLine);
        JobSlot::start([kept, destroyed] {
            reportToGui(kept, [kept] { kept->setOffLine(true); });
            reportToGui(destroyed, [destroyed] { destroyed->setOffLine(true); });
        });
        JobSlot::wait();
        QCOMPARE(spy.count(), 0);  // nothing runs on the job's thread
        delete destroyed;
        settle();
        QCOMPARE(spy.count(), 1);
        QVERIFY(kept->isOffLine());
        delete kept;
    }
};

ZENTRAK_QTEST(JobSlotTest)

}  // namespace zentrak::app::test

#include "JobSlotTest.moc"
