/*
 * Tests InstallationModel through a ServiceFixture, which supplies the models, a fake service
 * named tarvium and a settable clock. The tests cover registration, an unreachable service,
 * damaged identity files and loading at start through loadIdentityAtStart and handOver. They also
 * cover the help page and teardown while a JobSlot job still runs. Signal order is checked through
 * SignalLog, and settle lets queued work run before the checks.
 */
#include <QDesktopServices>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>
#include <atomic>
#include <chrono>
#include <memory>

#include "QtTestRegistry.h"
#include "ServiceFixture.h"
#include "zentrak/app/IdentityAtStart.h"

namespace zentrak::app::test {

// Receives the addresses the program asks the desktop to open.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    // Every URL handed to open, in order; it stays empty when nothing was opened.
    QList<QUrl> opened;
public slots:
    void open(const QUrl& url) { opened << url; }
};

class InstallationModelTest : public QObject {
    Q_OBJECT

    std::unique_ptr<ServiceFixture> services_;

    // Current identity file content, or empty when the file cannot be opened; used to prove a file
    // was left unchanged.
    static std::string identityText() { return readText(zentrak::model::identityFilePath()); }
    static std::string readText(const std::string& path) {
        QFile file(QString::fromStdString(path));
        return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
    }

private slots:
    // A fresh fixture for each test; resetting it in cleanup also destroys its models.
    void init() { services_ = std::make_unique<ServiceFixture>(); }
    void cleanup() { services_.reset(); }

    // An empty domain name becomes "Local" and an empty installation name becomes "Casa". A name
    // made of spaces counts as typed text and is kept. The two setters and the two blank handlers
    // together emit installationChanged only once.
    void emptyFieldsTakeTheirDefaults() {
        InstallationModel& model = *services_->models->installationModel;
        QSignalSpy changed(&model, &InstallationModel::installationChanged);
        model.setDomainName(QString());
        model.setUserName(QStringLiteral(" "));
        model.domainNameLeftBlank();
        model.userNameLeftBlank();
        QCOMPARE(model.getDomainName(), QStringLiteral("Local"));
        QCOMPARE(model.getUserName(), QStringLiteral(" "));  // blanks are text
        QCOMPARE(changed.count(), 1);
        model.setInstallationName(QString());
        model.installationNameLeftBlank();
        QCOMPARE(model.getInstallationName(), QStringLiteral("Casa"));
    }

    // Registration hands out the new identity before it finishes: ptrZentrakChanged comes first,
    // then the hierarchy list fills, then setupNewConfigurationFinished. errorChanged is watched
    // and must not fire. Afterwards the service holds a single installation carrying the name
    // typed before registering.
    void registrationHandsTheNewIdentityToEveryModel() {
        ServiceFixture& s = *services_;
        InstallationModel& model = *s.models->installationModel;
        QVERIFY(!model.getHasAnInstallation());
        SignalLog log;
        log.watch(&model, &InstallationModel::errorChanged, "errorChanged");
        log.watch(&model, &InstallationModel::ptrZentrakChanged, "ptrZentrakChanged");
        log.watch(&model, &InstallationModel::setupNewConfigurationFinished, "setupNewConfigurationFinished");
        log.watch(s.models->hierarchyListModel.get(), &QAbstractItemModel::rowsInserted,
                  "hierarchies inserted");
        model.setInstallationName(QStringLiteral("ESTACAO-01"));
        zentrak::model::Zentrak* identity = s.registerComputer();
        QVERIFY(identity != nullptr);
        // The hierarchies arrive from the model's own handler of the finished signal, before later listeners.
        QCOMPARE(log.names,
                 (QStringList{"ptrZentrakChanged", "hierarchies inserted", "setupNewConfigurationFinished"}));
        QVERIFY(model.getHasAnInstallation());
        QCOMPARE(model.getErrorServer(), QString());
        QCOMPARE(s.models->hierarchyListModel->rowCount(), 2);
        const auto installations = s.tarvium.installations();
        QCOMPARE(installations.size(), size_t(1));
        QCOMPARE(installations[0].installationName, std::string("ESTACAO-01"));
    }

    // With the service closed, the offline flag is set before anything else and an error text is
    // shown. A null identity is still handed over just before completion is reported, and no
    // installation remains.
    void anUnreachableServiceLeavesNoIdentity() {
        ServiceFixture& s = *services_;
        s.tarvium.close();
        InstallationModel& model = *s.models->installationModel;
        SignalLog log;
        log.watch(s.models->verificationConnectionServer.get(), &VerificationConnectionServer::changedOffLine,
                  "changedOffLine");
        log.watch(&model, &InstallationModel::errorChanged, "errorChanged");
        log.watch(&model, &InstallationModel::ptrZentrakChanged, "ptrZentrakChanged");
        log.watch(&model, &InstallationModel::setupNewConfigurationFinished, "setupNewConfigurationFinished");
        QSignalSpy handedOver(&model, &InstallationModel::ptrZentrakChanged);
        model.setupNewConfiguration();
        // Runs the reports the job queued for the GUI thread before anything is checked.
        settle();
        QCOMPARE(log.names.first(), QStringLiteral("changedOffLine"));
        QCOMPARE(log.names.mid(log.names.size() - 2),
                 (QStringList{"ptrZentrakChanged", "setupNewConfigurationFinished"}));
        QVERIFY(s.models->verificationConnectionServer->isOffLine());
        QVERIFY(!model.getErrorServer().isEmpty());
        QCOMPARE(handedOver.last().at(0).value<zentrak::model::Zentrak*>(), nullptr);
        QVERIFY(!model.getHasAnInstallation());
    }

    // A file cut off inside an attribute fails to load at start, and the error carries the
    // load-error prefix. A new configuration request then shows an error with the same prefix and
    // finishes exactly once. It neither rewrites the file nor calls /create on the service.
    void aDamagedIdentityFileIsReportedAndLeftAsItIs() {
        ServiceFixture& s = *services_;
        const std::string damaged = "<Zentrak><PavistoInstallations><PavistoInstallation TargetUrl=";
        zentrak::testing::writeTextFile(zentrak::model::identityFilePath(), damaged);

        const IdentityAtStart start = loadIdentityAtStart();
        QVERIFY(start.identity == nullptr);
        QVERIFY(start.error.startsWith(QStringLiteral("Erro ao carregar arquivo de configuração: ")));

        InstallationModel& model = *s.models->installationModel;
        QVERIFY(!model.getHasAnInstallation());
        QSignalSpy finished(&model, &InstallationModel::setupNewConfigurationFinished);
        model.setupNewConfiguration();
        settle();
        QCOMPARE(finished.count(), 1);  // the screen stops waiting
        QVERIFY(
            model.getErrorServer().startsWith(QStringLiteral("Erro ao carregar arquivo de configuração: ")));
        QCOMPARE(identityText(), damaged);
        QVERIFY(s.tarvium.callsTo("/create").empty());
    }

    // The damaged file still names an installation, so getHasAnInstallation is true before the
    // start load. After handOver of the failed load, the model reports no installation, shows the
    // load error, and emits installationChanged and errorChanged once each. reloadConfig keeps
    // that state, and the file is not rewritten.
    void anInstallationThatCannotBeLoadedShowsItsErrorAndIsLeftAsItIs() {
        ServiceFixture& s = *services_;
        QVERIFY(s.registerComputer() != nullptr);
        // Well-formed, of the configured service, but with a phone whose certificate does not decode.
        QString text = QString::fromStdString(identityText());
        const QString phone = QStringLiteral(
            "<Device><Hash>h</Hash><KeyReferences><KeyReference><Certificate>bm90IGEgY2VydGlmaWNhdGU="
            "</Certificate></KeyReference></KeyReferences></Device>");
        // Opens a self-closed Devices element around the phone, with group 1 keeping any
        // attributes.
        text.replace(QRegularExpression(QStringLiteral("<Devices([^>]*[^/])?/>")),
                     QStringLiteral("<Devices\\1>") + phone + QStringLiteral("</Devices>"));
        // The lookahead skips an opening tag already followed by a Device, such as the one made by
        // the first replace, so the phone is inserted only once.
        text.replace(QRegularExpression(QStringLiteral("<Devices([^>]*[^/])?>(?!<Device>)")),
                     QStringLiteral("<Devices\\1>") + phone);
        QVERIFY(text.contains(phone));
        const std::string damaged = text.toStdString();
        zentrak::testing::writeTextFile(zentrak::model::identityFilePath(), damaged);

        InstallationModel& model = *s.models->installationModel;
        QVERIFY(model.getHasAnInstallation());  // the file names an installation
        const IdentityAtStart start = loadIdentityAtStart();
        QVERIFY(start.identity == nullptr);
        QVERIFY(!start.error.isEmpty());
        QSignalSpy installationChanged(&model, &InstallationModel::installationChanged);
        QSignalSpy errorChanged(&model, &InstallationModel::errorChanged);
        s.models->handOver(start);
        QVERIFY(!model.getHasAnInstallation());
        QCOMPARE(model.getErrorServer(), start.error);
        QCOMPARE(installationChanged.count(), 1);
        QCOMPARE(errorChanged.count(), 1);
        model.reloadConfig();
        QVERIFY(!model.getHasAnInstallation());
        QCOMPARE(identityText(), damaged);
    }

    // A registered identity loads at start without error. Its active installation code equals the
    // code the service issued, once converted to wide text.
    void theStartLoadsARegisteredIdentity() {
        ServiceFixture& s = *services_;
        QVERIFY(s.registerComputer() != nullptr);
        const IdentityAtStart start = loadIdentityAtStart();
        QVERIFY(start.identity != nullptr);
        QCOMPARE(start.error, QString());
        QVERIFY(start.identity->activePavistoInstallation().InstallationCode ==
                zentrak::model::toWide(s.tarvium.installations()[0].installationCode));
    }

    // Asking whether an installation exists must not refresh expired data, so the service's call
    // count is the same before and after.
    void hasAnInstallationSendsNoRequest() {
        ServiceFixture& s = *services_;
        QVERIFY(s.registerComputer() != nullptr);
        s.clock.clock().advance(std::chrono::hours(48));  // the stored hierarchies have expired
        const size_t before = s.tarvium.calls().size();
        QVERIFY(s.models->installationModel->getHasAnInstallation());
        QCOMPARE(s.tarvium.calls().size(), before);
    }

    // Each row gives a settings line to append and the address expected to open. The help path is
    // appended to the configured host, and an http host opens nothing.
    void theHelpPageOpensThroughTheDesktop_data() {
        QTest::addColumn<QString>("setting");
        QTest::addColumn<QString>("opened");
        QTest::newRow("default") << ""
                                 << "https://example.com/duvidas-suporte/lumora/";
        QTest::newRow("configured host") << "help.url = https://ajuda.exemplo.com.br/\n"
                                         << "https://ajuda.exemplo.com.br/duvidas-suporte/lumora/";
        QTest::newRow("not https") << "help.url = http://ajuda.exemplo.com.br\n"
                                   << "";
    }
    // The catcher takes both https and http, so an http address that was opened would be caught.
    // The handlers are removed before the checks, so a failing check cannot leave them installed.
    void theHelpPageOpensThroughTheDesktop() {
        QFETCH(QString, setting);
        QFETCH(QString, opened);
        ServiceFixture& s = *services_;
        // Appends the row's setting to the fake service's own settings text.
        useServiceSettings(s.tarvium.settingsText() + setting.toStdString());
        UrlCatcher catcher;
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &catcher, "open");
        QDesktopServices::setUrlHandler(QStringLiteral("http"), &catcher, "open");
        s.models->installationModel->openFaqPavisto();
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
        QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
        if (opened.isEmpty()) {
            QVERIFY(catcher.opened.isEmpty());
        } else {
            QCOMPARE(catcher.opened.size(), 1);
            QCOMPARE(catcher.opened[0].toString(), opened);
        }
    }

    // The /create answer waits until destroying turns true, which keeps the job busy. Resetting
    // the models must block until the job ends, after which JobSlot is idle. settle then runs
    // whatever was queued after the models were gone.
    void destroyingTheModelsWaitsForTheRunningJob() {
        ServiceFixture& s = *services_;
        // The registration's answer is held until the models are being destroyed: the job still runs.
        std::atomic<bool> destroying{false};
        s.tarvium.holdAnswers("/create", [&] { return destroying.load(); });
        s.models->installationModel->setupNewConfiguration();
        QVERIFY(JobSlot::busy());
        destroying = true;
        s.models.reset();  // waits; the job's reports are dropped with the models
        QVERIFY(!JobSlot::busy());
        settle();
    }
};

ZENTRAK_QTEST(InstallationModelTest)

}  // namespace zentrak::app::test

#include "InstallationModelTest.moc"
