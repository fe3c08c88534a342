/*
 * Exercises the maintenance flow of the phone models against a fake service. Each test starts a
 * fresh ServiceFixture with one registered computer, links fake phones to it and lists them
 * through the registration model. It then checks what the maintenance table shows, which signals
 * fire and in what order, and what the fake service recorded. listPhones must run before
 * authorizeReference, because a reference can only be chosen among listed rows. Both helpers end
 * with settle(), so background jobs and their queued reports finish before any assertion.
 */
#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>
#include <memory>
#include <vector>

#include "QtTestRegistry.h"
#include "ServiceFixture.h"

namespace zentrak::app::test {

class MaintenanceTest : public QObject {
    Q_OBJECT

    std::unique_ptr<ServiceFixture> services_;
    // The computer registered in init; phones passed to addPhone with it are linked to this
    // identity, which is what makes them appear in the maintenance listing.
    zentrak::model::Zentrak* identity_ = nullptr;
    // Kept in the order added; the tests assume phones_[i] is shown at row i, as the device-code
    // check on row 1 relies on.
    std::vector<zentrak::testing::FakePhone> phones_;

    MaintenanceDevicesModel& maintenance() { return *services_->models->maintenanceDevicesModel; }
    RegistrationModel& registration() { return *services_->models->registrationModel; }

    // Links phones to the identity and lists them for a maintenance.
    void listPhones(int count) {
        // Counting from 1 names the phones "Telefone 1" to "Telefone N", so row 1 shows "Telefone
        // 2".
        for (int i = 1; i <= count; ++i)
            phones_.push_back(services_->addPhone("Telefone " + std::to_string(i), true, identity_));
        // The typed identity must be chosen before the request, since the listing is asked for
        // that hierarchy item.
        registration().setHierarchyItemModel(services_->typedCpf());
        registration().requestMaintenanceDevices();
        settle();
    }

    // Chooses the reference phone and lets it approve.
    void authorizeReference(int row) {
        // Picks the reference phone by row, then asks it to approve; settle waits until the
        // answer, or the lack of one, has been reported.
        maintenance().configureItemIndexCombo(row);
        maintenance().pushMainteanceAuthenticationDevice();
        settle();
    }

    // Collects the first argument of each emission in order; a successful maintenance, for
    // example, gives {2, 3}.
    static QList<int> statuses(const QSignalSpy& spy) {
        QList<int> seen;
        for (const QList<QVariant>& arguments : spy) seen << arguments.at(0).toInt();
        return seen;
    }

private slots:
    // A new fixture per test keeps fake service state and linked phones from leaking between
    // tests; phones_ is cleared because the test object outlives each test.
    void init() {
        services_ = std::make_unique<ServiceFixture>();
        identity_ = services_->registerComputer();
        QVERIFY(identity_ != nullptr);
        phones_.clear();
    }
    void cleanup() { services_.reset(); }

    void listingChoosesTheFirstPhoneAsReference() {
        // Checks the model's structural consistency during the whole listing and reports breaches
        // as QtTest failures.
        QAbstractItemModelTester tester(&maintenance(),
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        QSignalSpy combo(&maintenance(), &MaintenanceDevicesModel::configureIndexCombo);
        QSignalSpy finished(&registration(), &RegistrationModel::requestMaintenanceFinished);
        listPhones(3);
        QCOMPARE(finished.count(), 1);
        QCOMPARE(maintenance().rowCount(), 3);
        // Listing makes row 0 the reference: the combo gets 0 and row 0 is disabled, while the
        // other rows can be marked.
        QCOMPARE(combo.last().at(0).toInt(), 0);
        const auto role = [this](int row, int role) {
            return maintenance().data(maintenance().index(row), role);
        };
        QVERIFY(!role(0, MaintenanceDevicesModel::EnabledItemRole).toBool());
        QVERIFY(role(1, MaintenanceDevicesModel::EnabledItemRole).toBool());
        QCOMPARE(role(1, MaintenanceDevicesModel::DeviceNameRole).toString(), QStringLiteral("Telefone 2"));
        QCOMPARE(role(1, MaintenanceDevicesModel::DeviceCodeRole).toString(),
                 QString::fromStdString(phones_[1].deviceCode));
        // With three phones a maintenance is possible, but nothing is marked yet.
        QVERIFY(maintenance().getExistDeviceMaintenance());
        QVERIFY(!maintenance().getExistAnyDeviceMaintenance());

        // Row 3 equals rowCount, so the choice is ignored and row 0 stays the disabled reference.
        maintenance().configureItemIndexCombo(3);  // past the rows: nothing changes
        QVERIFY(!role(0, MaintenanceDevicesModel::EnabledItemRole).toBool());
        maintenance().updateStatus(0, true);  // the reference is never removable
        QVERIFY(!maintenance().getExistAnyDeviceMaintenance());
        maintenance().updateStatus(2, true);
        QVERIFY(maintenance().getExistAnyDeviceMaintenance());
    }

    void oneLinkedPhoneCannotBeRemoved() {
        listPhones(1);
        // With a single linked phone there is nothing besides the reference to remove.
        QVERIFY(!maintenance().getExistDeviceMaintenance());
    }

    void theReferenceApprovesThenTheMarkedPhonesAreRemoved() {
        ServiceFixture& s = *services_;
        listPhones(3);
        // Records signal names from several objects in one list, in emission order.
        SignalLog log;
        log.watch(&maintenance(), &MaintenanceDevicesModel::confirmDevice, "confirmDevice");
        log.watch(&maintenance(), &MaintenanceDevicesModel::errorChanged, "errorChanged");
        log.watch(s.models->verificationConnectionServer.get(), &VerificationConnectionServer::changedOffLine,
                  "changedOffLine");
        log.watch(&maintenance(), &MaintenanceDevicesModel::pushAuthenticationDeviceFinished,
                  "pushAuthenticationDeviceFinished");
        QSignalSpy approved(&maintenance(), &MaintenanceDevicesModel::pushAuthenticationDeviceFinished);
        // Row 1 becomes the reference; the expected order is two confirmDevice emissions, then the
        // error text, the connection state and finally the approval result.
        authorizeReference(1);
        QCOMPARE(log.names, (QStringList{"confirmDevice", "confirmDevice", "errorChanged", "changedOffLine",
                                         "pushAuthenticationDeviceFinished"}));
        QCOMPARE(approved.last().at(0).toBool(), true);
        QCOMPARE(maintenance().listWaiting(), QStringLiteral("\nTelefone 2\n"));
        QCOMPARE(maintenance().errorListDevices(), QStringLiteral("Concluído"));

        // Marks all three rows, but only rows 0 and 2 reach the service; the fake shows phones 0
        // and 2 removed and phone 1 kept.
        maintenance().updateStatus(0, true);
        maintenance().updateStatus(1, true);  // the reference: not sent
        maintenance().updateStatus(2, true);
        QSignalSpy status(&maintenance(), &MaintenanceDevicesModel::maintenanceDevices);
        maintenance().maintenanceWithDevices();
        settle();
        QCOMPARE(statuses(status), (QList<int>{2, 3}));
        QCOMPARE(maintenance().errorMessage(), QString());
        QVERIFY(s.tarvium.phone(phones_[0].deviceCode)->removed);
        QVERIFY(!s.tarvium.phone(phones_[1].deviceCode)->removed);
        QVERIFY(s.tarvium.phone(phones_[2].deviceCode)->removed);

        QSignalSpy finish(&maintenance(), &MaintenanceDevicesModel::maintenanceFinish);
        // Ending the maintenance announces it exactly once.
        maintenance().finishMaintenance();
        QCOMPARE(finish.count(), 1);
    }

    void aRefusedMaintenanceEndsFailed() {
        ServiceFixture& s = *services_;
        listPhones(2);
        authorizeReference(0);
        maintenance().updateStatus(1, true);
        // Makes the next call to the maintenance path fail with HTTP 500, so the status sequence
        // gains a final 1 and the error text ends with the HTTP code.
        s.tarvium.failNext("/maintenanceDevices/", 500);
        QSignalSpy status(&maintenance(), &MaintenanceDevicesModel::maintenanceDevices);
        maintenance().maintenanceWithDevices();
        settle();
        QCOMPARE(statuses(status), (QList<int>{2, 3, 1}));
        QCOMPARE(maintenance().errorMessage(),
                 QStringLiteral("Erro ao tentar efetuar a manutenção dos dispositivos selecionados.\n"
                                "Erro no retorno da autenticação. Erro HTTP 500"));
    }

    void aMaintenanceWithoutAuthorizationOnlyAnnouncesSending() {
        listPhones(2);
        maintenance().updateStatus(1, true);
        QSignalSpy status(&maintenance(), &MaintenanceDevicesModel::maintenanceDevices);
        maintenance().maintenanceWithDevices();
        settle();
        // Without an approved reference, only status 2 is emitted and no maintenance call reaches
        // the service.
        QCOMPARE(statuses(status), (QList<int>{2}));
        QVERIFY(services_->tarvium.callsTo("/maintenanceDevices/").empty());
    }

    void aSilentReferenceIsReported() {
        ServiceFixture& s = *services_;
        listPhones(2);
        // The reference never answers; the finish signal still fires once, with false, and the
        // error list ends with that phone's name.
        s.tarvium.setAuthorizationAnswer(phones_[0].deviceCode, zentrak::testing::PhoneAnswer::Ignore);
        QSignalSpy approved(&maintenance(), &MaintenanceDevicesModel::pushAuthenticationDeviceFinished);
        authorizeReference(0);
        QCOMPARE(approved.count(), 1);
        QCOMPARE(approved.last().at(0).toBool(), false);
        QVERIFY(maintenance().isError());
        QVERIFY(maintenance().errorListDevices().endsWith(QStringLiteral("Telefone 1\n")));
    }
};

ZENTRAK_QTEST(MaintenanceTest)

}  // namespace zentrak::app::test

#include "MaintenanceTest.moc"
