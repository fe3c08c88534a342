/*
 * Exercises phone linking through the registration model and the found-devices table against a
 * fake service. Each test builds a fresh ServiceFixture with one registered computer, adds fake
 * phones, and lists them with listPhones, which chooses the typed identity, requests registration
 * and settles. The tests check the table contents and marks, the cross-object signal order
 * recorded by SignalLog, and the state left in the fake service and the certificates table. A
 * data-driven test feeds listing faults, and the last test checks that destroying the models while
 * a phone is awaited leaves no job running.
 */
#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>
#include <memory>

#include "QtTestRegistry.h"
#include "ServiceFixture.h"

namespace zentrak::app::test {

using zentrak::testing::CannedResponse;

class PhoneLinkingTest : public QObject {
    Q_OBJECT

    std::unique_ptr<ServiceFixture> services_;
    // The registered computer; a phone added with it is already linked and must show disabled in
    // the listing.
    zentrak::model::Zentrak* identity_ = nullptr;

    FoundDevicesModel& found() { return *services_->models->foundDevicesModel; }
    RegistrationModel& registration() { return *services_->models->registrationModel; }

    // Lists the phones of the typed identity through the registration model.
    void listPhones() {
        // The hierarchy item must be set before requestRegistration, which lists the phones for
        // it.
        registration().setHierarchyItemModel(services_->typedCpf());
        registration().requestRegistration();
        settle();
    }

private slots:
    void init() {
        services_ = std::make_unique<ServiceFixture>();
        identity_ = services_->registerComputer();
        QVERIFY(identity_ != nullptr);
    }
    void cleanup() { services_.reset(); }

    void listingShowsThePhonesAndDisablesLinkedOnes() {
        ServiceFixture& s = *services_;
        // One free phone and one already linked to this identity; the free one lists as row 0,
        // marked and enabled, the linked one unmarked and disabled.
        s.addPhone("Telefone novo");
        s.addPhone("Telefone já ligado", true, identity_);
        // Checks the table's structural consistency while it is filled and reports breaches as
        // QtTest failures.
        QAbstractItemModelTester tester(&found(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        SignalLog log;
        log.watch(&registration(), &RegistrationModel::errorChanged, "errorChanged");
        log.watch(s.models->verificationConnectionServer.get(), &VerificationConnectionServer::changedOffLine,
                  "changedOffLine");
        log.watch(&found(), &FoundDevicesModel::devicesFound, "devicesFound");
        log.watch(&found(), &FoundDevicesModel::markChanged, "markChanged");
        log.watch(&registration(), &RegistrationModel::requestRegistrationFinished,
                  "requestRegistrationFinished");
        listPhones();
        // The table's own handler of devicesFound runs first and announces the marks.
        QCOMPARE(log.names, (QStringList{"errorChanged", "changedOffLine", "markChanged", "devicesFound",
                                         "requestRegistrationFinished"}));
        QCOMPARE(registration().errorMessage(), QString());
        QCOMPARE(found().rowCount(), 2);
        // Two columns, though all roles are read from column 0.
        QCOMPARE(found().columnCount(), 2);
        const auto role = [this](int row, int role) { return found().data(found().index(row, 0), role); };
        QCOMPARE(role(0, FoundDevicesModel::DeviceNameRole).toString(), QStringLiteral("Telefone novo"));
        QVERIFY(role(0, FoundDevicesModel::MarkToSyncRole).toBool());
        QVERIFY(role(0, FoundDevicesModel::EnabledItemRole).toBool());
        QVERIFY(!role(1, FoundDevicesModel::MarkToSyncRole).toBool());
        QVERIFY(!role(1, FoundDevicesModel::EnabledItemRole).toBool());
        QVERIFY(found().getAnyDeviceSelected());

        QSignalSpy marked(&found(), &FoundDevicesModel::markChanged);
        // Rows -1 and 2 lie outside the two rows, so they are ignored and emit nothing.
        found().updateStatus(-1, true);
        found().updateStatus(2, true);
        QCOMPARE(marked.count(), 0);
        // Unmarking the free phone emits markChanged once and leaves no phone selected.
        found().updateStatus(0, false);
        QCOMPARE(marked.count(), 1);
        QVERIFY(!found().getAnyDeviceSelected());  // only the linked phone is left, unmarked
    }

    void aPhoneWithoutANameShowsItsCode() {
        // An empty name makes the table show the first eight characters of the device code:
        // "abcdef0123456789" gives "abcdef01".
        zentrak::testing::FakePhoneSpec spec;
        spec.deviceName = "";
        spec.deviceCode = "abcdef0123456789";
        spec.keyBits = 1024;
        services_->tarvium.addPhone(spec);
        listPhones();
        QCOMPARE(found().data(found().index(0, 0), FoundDevicesModel::DeviceNameRole).toString(),
                 QStringLiteral("abcdef01"));
    }

    void linkingWaitsForThePhonesThenRefreshesTheCertificates() {
        ServiceFixture& s = *services_;
        s.addPhone("Telefone A");
        listPhones();
        SignalLog log;
        log.watch(&found(), &FoundDevicesModel::confirmDevice, "confirmDevice");
        log.watch(s.models->verificationConnectionServer.get(), &VerificationConnectionServer::changedOffLine,
                  "changedOffLine");
        log.watch(&found(), &FoundDevicesModel::devicesRegistered, "found devicesRegistered");
        log.watch(&registration(), &RegistrationModel::devicesRegistered, "devicesRegistered");
        log.watch(&found(), &FoundDevicesModel::errorChanged, "errorChanged");
        log.watch(s.models->certificatesTableModel.get(),
                  &CertificatesTableModel::reloadingCertificatesFinished, "reloadingCertificatesFinished");
        // Starts linking the marked phones; settle lets the wait for their answers and the
        // certificate reload finish before the checks.
        found().registerWithDevices();
        settle();
        // The registration model's devicesRegistered is emitted from within the table's.
        QCOMPARE(log.names.mid(0, 6),
                 (QStringList{"confirmDevice", "confirmDevice", "changedOffLine", "devicesRegistered",
                              "found devicesRegistered", "errorChanged"}));
        // The certificate reload is the last signal, after linking has been reported.
        QCOMPARE(log.names.last(), QStringLiteral("reloadingCertificatesFinished"));
        QCOMPARE(found().listWaiting(), QStringLiteral("\nTelefone A\n"));
        QCOMPARE(found().errorListDevices(), QStringLiteral("Concluído"));
        QVERIFY(!found().isError());
        QCOMPARE(found().errorMessage(), QString());
        // After linking, the reloaded certificates table has one row and the fake installation
        // records one linked phone.
        QCOMPARE(s.models->certificatesTableModel->rowCount(), 1);
        QCOMPARE(s.tarvium.installation(s.installationCode(*identity_))->linkedDevices.size(), size_t(1));
    }

    void aSilentPhoneIsNamedInTheSummary() {
        ServiceFixture& s = *services_;
        const zentrak::testing::FakePhone phone = s.addPhone("Telefone mudo");
        // The phone never answers the authorization, so linking ends with a summary naming it and
        // isError set.
        s.tarvium.setAuthorizationAnswer(phone.deviceCode, zentrak::testing::PhoneAnswer::Ignore);
        listPhones();
        found().registerWithDevices();
        settle();
        QCOMPARE(
            found().errorListDevices(),
            QStringLiteral(
                "Atenção !! os seguintes dispositivos não responderam a solicitação :\nTelefone mudo\n"));
        QVERIFY(found().isError());
    }

    // Each row pairs a fault kind with the registration error text and whether the connection
    // server ends offline; only the HTTP error and the closed port set it offline.
    void listingFailures_data() {
        QTest::addColumn<int>(
            "fault");  // 0 no phone, 1 HTTP 500, 2 closed port, 3 malformed answer, 4 no identity
        QTest::addColumn<QString>("error");
        QTest::addColumn<bool>("offline");
        QTest::newRow("no phone") << 0 << "Nenhum dispositivo encontrado para esta identidade." << false;
        QTest::newRow("HTTP 500") << 1
                                  << "Servidor não alcançado. Verifique se há conexão com a internet.\n"
                                     "Autenticação não realizada. Erro HTTP 500"
                                  << true;
        QTest::newRow("closed port") << 2
                                     << "Servidor não alcançado. Verifique se há conexão com a internet.\n"
                                     << true;
        QTest::newRow("malformed answer") << 3 << "Value is not convertible to bool." << false;
        QTest::newRow("no identity") << 4 << "Não foi encontrada a instalação para Pavisto" << false;
    }
    void listingFailures() {
        QFETCH(int, fault);
        QFETCH(QString, error);
        QFETCH(bool, offline);
        ServiceFixture& s = *services_;
        // Every fault except "no phone" adds a phone, so the failure comes from the fault and not
        // from an empty listing.
        if (fault != 0) s.addPhone("Telefone");
        if (fault == 1) s.tarvium.failNext("/requestAuthorization/", 500);
        // Injects an answer whose fields are quoted strings, which the parsing rejects with the
        // text in the "malformed answer" row.
        if (fault == 3)
            s.tarvium.addFault(
                {"/requestAuthorization/",
                 s.tarvium.envelope(R"({"status": "true", "devices": [{"alreadyExist": "true"}]})")});
        // The identity is chosen before the port is closed or the identity is handed over, so only
        // the request itself meets the fault.
        registration().setHierarchyItemModel(s.typedCpf());
        if (fault == 2) s.tarvium.close();
        if (fault == 4) s.models->handOver(nullptr);
        QSignalSpy finished(&registration(), &RegistrationModel::requestRegistrationFinished);
        registration().requestRegistration();
        settle();
        QCOMPARE(finished.count(), 1);
        QCOMPARE(registration().errorMessage(), error);
        QCOMPARE(s.models->verificationConnectionServer->isOffLine(), offline);
        // In every failure case the table stays empty and the finish signal fires exactly once.
        QCOMPARE(found().rowCount(), 0);
    }

    void destroyingTheModelsCancelsTheWait() {
        ServiceFixture& s = *services_;
        const zentrak::testing::FakePhone phone = s.addPhone("Telefone mudo");
        s.tarvium.setAuthorizationAnswer(phone.deviceCode, zentrak::testing::PhoneAnswer::Ignore);
        listPhones();
        found().registerWithDevices();
        // A silent phone keeps the linking job waiting; destroying the models must end that wait,
        // so no job is busy and settle returns.
        s.models.reset();
        QVERIFY(!JobSlot::busy());
        settle();
    }
};

ZENTRAK_QTEST(PhoneLinkingTest)

}  // namespace zentrak::app::test

#include "PhoneLinkingTest.moc"
