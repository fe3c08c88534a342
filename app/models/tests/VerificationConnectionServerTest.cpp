/*
 * Checks how VerificationConnectionServer announces its off-line state through changedOffLine.
 * Calling setOffLine emits on every call, even when the value stays the same. Writing the
 * isOffLine property emits only when the value actually changes.
 */
#include <QSignalSpy>
#include <QTest>

#include "QtTestRegistry.h"
#include "zentrak/app/VerificationConnectionServer.h"

namespace zentrak::app::test {

class VerificationConnectionServerTest : public QObject {
    Q_OBJECT

private slots:
    void setOffLineAlwaysAnnounces() {
        VerificationConnectionServer server;
        QSignalSpy spy(&server, &VerificationConnectionServer::changedOffLine);
        server.setOffLine(false);
        QCOMPARE(spy.count(), 1);
        QVERIFY(!server.isOffLine());
        server.setOffLine(true);
        // A second call with the same value still emits, so the count rises from 1 to 3.
        server.setOffLine(true);
        QCOMPARE(spy.count(), 3);
        QVERIFY(server.isOffLine());
    }

    void thePropertyAnnouncesOnlyChanges() {
        VerificationConnectionServer server;
        QSignalSpy spy(&server, &VerificationConnectionServer::changedOffLine);
        QVERIFY(server.setProperty("isOffLine", false));
        // Writing false emits nothing, so false is already the server's state before any write.
        QCOMPARE(spy.count(), 0);
        QVERIFY(server.setProperty("isOffLine", true));
        QCOMPARE(spy.count(), 1);
        QCOMPARE(server.property("isOffLine").toBool(), true);
    }
};

ZENTRAK_QTEST(VerificationConnectionServerTest)

}  // namespace zentrak::app::test

#include "VerificationConnectionServerTest.moc"
