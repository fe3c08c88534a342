/*
 * Checks what VersionVerifier recommends. With no identity it recommends nothing. With an identity
 * it recommends the future version of the installation whose target is the configured service.
 * Setting the current version emits currentlyLastVersionChanged.
 */
#include <QSignalSpy>
#include <QTest>
#include <memory>

#include "ModelsTestSupport.h"
#include "QtTestRegistry.h"
#include "zentrak/app/VersionVerifier.h"

namespace zentrak::app::test {

class VersionVerifierTest : public QObject {
    Q_OBJECT

    std::unique_ptr<OfflineSettingsRoot> root_;

private slots:
    // Each test gets a fresh offline settings root, dropped again in cleanup, so no test sees
    // another's settings.
    void init() { root_ = std::make_unique<OfflineSettingsRoot>(); }
    void cleanup() { root_.reset(); }

    void withoutAnIdentityNothingIsRecommended() {
        VersionVerifier verifier;
        QSignalSpy spy(&verifier, &VersionVerifier::currentlyLastVersionChanged);
        verifier.setPtrZentrak(nullptr);  // only stored
        QCOMPARE(spy.count(), 0);
        QCOMPARE(verifier.recommendedVersion(), QString());
        QVERIFY(verifier.currentlyLastVersion());
        // Setting the current version is what emits here; storing the null identity did not.
        verifier.setCurrentVersion(u"2.1.4.3");
        QCOMPARE(spy.count(), 1);
        QCOMPARE(verifier.currentVersion(), QStringLiteral("2.1.4.3"));
    }

    void theActiveInstallationRecommends() {
        zentrak::model::Zentrak identity;
        VersionVerifier verifier;
        verifier.setPtrZentrak(&identity);
        QCOMPARE(verifier.recommendedVersion(), QString());  // no installation of the configured service
        zentrak::model::PavistoInstallation installation;
        // The installation is chosen only because its target URL equals the configured service
        // base URL; with any other URL nothing is recommended.
        installation.TargetUrl = zentrak::model::serviceBaseUrl();
        installation.Hierarchies.FutureVersion.VersionString = u"2.2.0.0";
        identity.PavistoInstallations.push_back(std::move(installation));
        QCOMPARE(verifier.recommendedVersion(), QStringLiteral("2.2.0.0"));
        QVERIFY(verifier.currentlyLastVersion());
    }
};

ZENTRAK_QTEST(VersionVerifierTest)

}  // namespace zentrak::app::test

#include "VersionVerifierTest.moc"
