/*
 * Drives computer registration, a linked phone and a linked Lumora account through the models. It
 * then checks CertificatesTableModel, the Windows "MY" certificate store, the group questions,
 * renaming, authentication modes and unregistration. init performs the whole setup, so every test
 * starts with two key groups: the phone's and the wallet's. myStoreProviders reads the store
 * directly, so what the models wrote can be compared with what the system holds.
 */
#include <QAbstractItemModelTester>
#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <map>
#include <memory>

#include "QtTestRegistry.h"
#include "ServiceFixture.h"
#include "platform/certstore.h"
#include "varn/signer/Certificate.h"
#include "zentrak/model/SystemStoreSync.h"

namespace zentrak::app::test {

namespace {

// Group names the table shows for the phone and the wallet, in the order the table lists them.
const QString kPhoneGroup = QStringLiteral("Pavisto no Telefone A");
const QString kWalletGroup = QStringLiteral("Lumora de Usuário de Teste (Organização de Teste)");

// Common name -> key provider of every certificate in the user's "MY" store.
std::map<std::string, std::u16string> myStoreProviders() {
    std::map<std::string, std::u16string> entries;
    // Opens the current user's personal store; if it cannot be opened, the map comes back empty.
    HCERTSTORE store = CertOpenSystemStoreW(0, u"MY");
    if (!store) return entries;
    // Each enumeration call frees the previous context and returns null after the last
    // certificate, which ends the loop.
    for (PCCERT_CONTEXT context = CertEnumCertificatesInStore(store, nullptr); context;
         context = CertEnumCertificatesInStore(store, context)) {
        const varn::signer::Certificate certificate(context->pbCertEncoded, context->cbCertEncoded);
        std::u16string provider;
        DWORD size = 0;
        // The first call, with a null buffer, only reports the size. A certificate without key
        // provider info keeps an empty provider.
        if (CertGetCertificateContextProperty(context, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size)) {
            // The buffer is counted in 64-bit words, rounded up from the byte size (41 bytes give
            // 6 words), so the CRYPT_KEY_PROV_INFO written into it is 8-byte aligned.
            std::vector<std::uint64_t> buffer((size + 7) / 8);
            CertGetCertificateContextProperty(context, CERT_KEY_PROV_INFO_PROP_ID, buffer.data(), &size);
            provider = reinterpret_cast<const CRYPT_KEY_PROV_INFO*>(buffer.data())->pwszProvName;
        }
        // Keyed by common name, so two certificates with the same name leave one entry, the later
        // one.
        entries[certificate.commonName()] = provider;
    }
    CertCloseStore(store, 0);
    return entries;
}

}  // namespace

// Registration, a phone and a Lumora account linked through the models, as a user does it.
class KeyGroupsTest : public QObject {
    Q_OBJECT

    std::unique_ptr<ServiceFixture> services_;

    CertificatesTableModel& table() { return *services_->models->certificatesTableModel; }
    LumoraRegistration& lumora() { return *services_->models->lumoraRegistration; }

    // Adds a fake phone, requests registration with the typed CPF hierarchy item, then registers
    // with the found devices. settle after each step lets the job's results arrive before the next
    // step uses them.
    void linkPhone() {
        ServiceFixture& s = *services_;
        s.addPhone("Telefone A");
        s.models->registrationModel->setHierarchyItemModel(s.typedCpf());
        s.models->registrationModel->requestRegistration();
        settle();
        s.models->foundDevicesModel->registerWithDevices();
        settle();
    }

    // Fills the Lumora form with the default fake user's email and subdomain and the given
    // password.
    void typeLumoraLogin(const QString& password) {
        const zentrak::testing::FakeLumoraUserSpec spec;
        lumora().setEmail(QString::fromStdString(spec.email));
        lumora().setOrganizationSubdomain(QString::fromStdString(spec.organizationSubdomain));
        lumora().setPassword(password);
    }

    // Adds a Lumora user with a 1024-bit key and its own holder name, then registers with that
    // user's real password.
    void linkLumora() {
        zentrak::testing::FakeLumoraUserSpec spec;
        spec.keyBits = 1024;
        spec.holderName = "TITULAR LUMORA";
        services_->lumora.addUser(spec);
        typeLumoraLogin(QString::fromStdString(spec.password));
        lumora().registerUserAtLumora();
        settle();
    }

    // Reads the key group of each row from column 0, top to bottom.
    QStringList groupsShown() {
        QStringList groups;
        for (int row = 0; row < table().rowCount(); ++row)
            groups << table().data(table().index(row, 0), CertificatesTableModel::KeyGroupRole).toString();
        return groups;
    }

private slots:
    // Every test begins after the full setup. Any error text left by the Lumora registration fails
    // init, and with it the test.
    void init() {
        services_ = std::make_unique<ServiceFixture>();
        QVERIFY(services_->registerComputer() != nullptr);
        linkPhone();
        linkLumora();
        QCOMPARE(lumora().errorMessage(), QString());
    }
    void cleanup() { services_.reset(); }

    // The phone row comes first and the wallet row second, over three columns. Row 0's name starts
    // with the phone holder's name, and row 1's validity is two digits, two digits and four digits
    // split by slashes.
    void linkedCertificatesAreInTheStoreAndTheTable() {
        QAbstractItemModelTester tester(&table(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        QCOMPARE(groupsShown(), (QStringList{kPhoneGroup, kWalletGroup}));
        QVERIFY(table().hasCertificates());
        QCOMPARE(table().columnCount(), 3);
        QVERIFY(table()
                    .data(table().index(0, 0), CertificatesTableModel::CertificateNameRole)
                    .toString()
                    .startsWith(QStringLiteral("TITULAR DE TESTE")));
        QVERIFY(
            QRegularExpression(QStringLiteral("^\\d\\d/\\d\\d/\\d{4}$"))
                .match(table().data(table().index(1, 0), CertificatesTableModel::ValidUntilRole).toString())
                .hasMatch());
        // The store must hold exactly the two linked certificates, both under kProviderName, named
        // by holder and the typed number.
        const auto store = myStoreProviders();
        QCOMPARE(store.size(), size_t(2));
        for (const auto& [commonName, provider] : store) {
            QVERIFY2(provider == zentrak::model::kProviderName, commonName.c_str());
        }
        QVERIFY(store.count("TITULAR DE TESTE:12345678909") == 1);
        QVERIFY(store.count("TITULAR LUMORA:12345678909") == 1);
    }

    // The group type is SMARTPHONE for the phone, CLOUD for the wallet and empty for an unknown
    // name. The phone and an unknown group hide the mode subtitles for any mode. The wallet marks
    // its current mode, local, as selected and push as unselected.
    void groupQuestionsAnswerByName() {
        QCOMPARE(table().groupTypeFor(kPhoneGroup), QStringLiteral("SMARTPHONE"));
        QCOMPARE(table().groupTypeFor(kWalletGroup), QStringLiteral("CLOUD"));
        QCOMPARE(table().groupTypeFor(QStringLiteral("desconhecido")), QString());
        QCOMPARE(table().getAuthenticationMode(kWalletGroup), QStringLiteral("local"));
        QCOMPARE(table().getAuthenticationModeButtonState(kPhoneGroup, QStringLiteral("push")),
                 QStringLiteral("hiddenSubtitles"));
        QCOMPARE(table().getAuthenticationModeButtonState(kPhoneGroup, QStringLiteral("local")),
                 QStringLiteral("hiddenSubtitles"));
        QCOMPARE(table().getAuthenticationModeButtonState(kWalletGroup, QStringLiteral("local")),
                 QStringLiteral("selected"));
        QCOMPARE(table().getAuthenticationModeButtonState(kWalletGroup, QStringLiteral("push")),
                 QStringLiteral("unselected"));
        QCOMPARE(
            table().getAuthenticationModeButtonState(QStringLiteral("desconhecido"), QStringLiteral("push")),
            QStringLiteral("hiddenSubtitles"));
    }

    // Once the phone carries the wallet's name, both rows share it. Every lookup by that name
    // answers for the first row, the phone, including the group picked for unregistration.
    void duplicateGroupNamesFindTheFirst() {
        table().replaceLocalKeyGroupName(kPhoneGroup, kWalletGroup);  // the phone now shows the wallet's name
        QCOMPARE(groupsShown(), (QStringList{kWalletGroup, kWalletGroup}));
        QCOMPARE(table().groupTypeFor(kWalletGroup), QStringLiteral("SMARTPHONE"));
        QCOMPARE(table().getAuthenticationModeButtonState(kWalletGroup, QStringLiteral("local")),
                 QStringLiteral("hiddenSubtitles"));
        table().prepareToUnregisterKeyGroup(kWalletGroup);
        QCOMPARE(services_->models->keyGroupToBeUnregisteredModel->keyGroupType(),
                 QStringLiteral("SMARTPHONE"));
    }

    // Renaming from an empty name matches no group and does not reset the table. A real rename
    // resets it once and is written to the identity file, under the active installation's first
    // device.
    void renamingAPhoneIsSaved() {
        QSignalSpy reset(&table(), &QAbstractItemModel::modelReset);
        table().replaceLocalKeyGroupName(QString(), QStringLiteral("Outro"));
        QCOMPARE(reset.count(), 0);
        table().replaceLocalKeyGroupName(kPhoneGroup, QStringLiteral("Meu telefone"));
        QCOMPARE(reset.count(), 1);
        QCOMPARE(groupsShown().first(), QStringLiteral("Meu telefone"));
        bool changed = false;
        const auto saved = zentrak::model::loadIdentityFile(changed);
        QVERIFY(saved->activePavistoInstallation().Devices.devices.at(0)->LocalName == u"Meu telefone");
    }

    // A mode change is merged into the file as it now stands on disk, so the rename saved by the
    // other process survives.
    void changingTheModeSavesOnlyAChange() {
        bool loadChanged = false;
        {  // another process renames the phone meanwhile
            const auto other = zentrak::model::loadIdentityFile(loadChanged);
            other->activePavistoInstallation().Devices.devices.at(0)->LocalName = u"Renomeado por outro";
            zentrak::model::saveIdentityFile(*other);
        }
        QSignalSpy changed(&table(), &CertificatesTableModel::authModeChanged);
        table().changeAuthenticationMode(kWalletGroup, QStringLiteral("push"));
        QCOMPARE(changed.count(), 1);
        QCOMPARE(table().getAuthenticationMode(kWalletGroup), QStringLiteral("push"));
        QVERIFY(QFile::exists(QString::fromStdString(zentrak::model::identityFilePath())));
        const auto saved = zentrak::model::loadIdentityFile(loadChanged);
        QVERIFY(saved->LumoraInstallations.at(0)->AuthorizationMode == u"push");
        QVERIFY(saved->activePavistoInstallation().Devices.devices.at(0)->LocalName ==
                u"Renomeado por outro");

        // With the file removed, any save would recreate it. So the missing file after the next
        // three calls shows that repeating the current mode, asking a phone for a new mode and the
        // mode "outro" save nothing. authModeChanged still fires for each call, four in all, and
        // the phone keeps its "pavisto" mode.
        QFile::remove(QString::fromStdString(zentrak::model::identityFilePath()));
        table().changeAuthenticationMode(kWalletGroup, QStringLiteral("push"));  // already set: nothing saved
        table().changeAuthenticationMode(kPhoneGroup, QStringLiteral("local"));  // a phone keeps its mode
        table().changeAuthenticationMode(kWalletGroup, QStringLiteral("outro"));
        QCOMPARE(changed.count(), 4);
        QVERIFY(!QFile::exists(QString::fromStdString(zentrak::model::identityFilePath())));
        QCOMPARE(table().getAuthenticationMode(kPhoneGroup), QStringLiteral("pavisto"));
    }

    // Choosing the wallet records its name and type. The Lumora form is filled so that its
    // clearing can be seen. Afterwards the service was reached, so the offline flag ends false.
    // The table shows only the phone, the form is empty with its action off, and the store holds
    // one certificate.
    void unregisteringAWalletRefreshesTwiceAndCleansTheLumoraForm() {
        ServiceFixture& s = *services_;
        KeyGroupToBeUnregisteredModel& chosen = *s.models->keyGroupToBeUnregisteredModel;
        table().prepareToUnregisterKeyGroup(kWalletGroup);
        QCOMPARE(chosen.keyGroupName(), kWalletGroup);
        QCOMPARE(chosen.keyGroupType(), QStringLiteral("CLOUD"));
        typeLumoraLogin(QStringLiteral("senha"));
        SignalLog log;
        log.watch(s.models->verificationConnectionServer.get(), &VerificationConnectionServer::changedOffLine,
                  "changedOffLine");
        log.watch(&chosen, &KeyGroupToBeUnregisteredModel::keyGroupUnregistered, "keyGroupUnregistered");
        log.watch(&lumora(), &LumoraRegistration::registrationFinished, "registrationFinished");
        log.watch(&table(), &CertificatesTableModel::reloadingCertificatesFinished,
                  "reloadingCertificatesFinished");
        chosen.unregisterKeyGroup();
        settle();
        // registrationFinished is emitted from within keyGroupUnregistered; each starts a refresh.
        QCOMPARE(log.names, (QStringList{"changedOffLine", "registrationFinished", "keyGroupUnregistered",
                                         "changedOffLine", "reloadingCertificatesFinished", "changedOffLine",
                                         "reloadingCertificatesFinished"}));
        QVERIFY(!s.models->verificationConnectionServer->isOffLine());
        QVERIFY(!chosen.unregistrationFailed());
        QCOMPARE(groupsShown(), (QStringList{kPhoneGroup}));
        QCOMPARE(lumora().email(), QString());
        QCOMPARE(lumora().password(), QString());
        QVERIFY(!lumora().isActionActivated());
        QCOMPARE(myStoreProviders().size(), size_t(1));
    }

    // The outcome is known before keyGroupUnregistered and outlives the refreshes it starts; the offline
    // flag says only whether the service answered.
    void aFailedUnregistrationIsReportedBeforeItEnds_data() {
        QTest::addColumn<QString>("failure");
        QTest::addColumn<bool>("offline");
        QTest::newRow("refused by the service") << "refused" << false;
        QTest::newRow("service unreachable") << "unreachable" << true;
        QTest::newRow("failed here") << "here" << false;  // the identity file cannot be read
    }
    // Each failure is set up after the wallet is chosen: a 500 from the wallet invalidation, a
    // closed Lumora service, or an identity file cut short. The keyGroupUnregistered handler
    // records the state at that moment, which must already show the failure and the expected
    // offline flag. unregistrationFailedChanged fires once, and a refusal keeps both groups.
    void aFailedUnregistrationIsReportedBeforeItEnds() {
        QFETCH(QString, failure);
        QFETCH(bool, offline);
        ServiceFixture& s = *services_;
        KeyGroupToBeUnregisteredModel& chosen = *s.models->keyGroupToBeUnregisteredModel;
        VerificationConnectionServer& connection = *s.models->verificationConnectionServer;
        table().prepareToUnregisterKeyGroup(kWalletGroup);
        if (failure == "refused")
            s.lumora.failNext(zentrak::testing::LumoraEndpoint::InvalidateWallet, 500, "{}");
        else if (failure == "unreachable")
            s.lumora.close();
        else
            zentrak::testing::writeTextFile(zentrak::model::identityFilePath(), "<Zentrak");
        QVERIFY(!connection.isOffLine());
        QVERIFY(!chosen.unregistrationFailed());
        QSignalSpy outcome(&chosen, &KeyGroupToBeUnregisteredModel::unregistrationFailedChanged);
        QList<QPair<bool, bool>> whenEnded;  // failed, offline
        connect(&chosen, &KeyGroupToBeUnregisteredModel::keyGroupUnregistered, this,
                [&] { whenEnded << qMakePair(chosen.unregistrationFailed(), connection.isOffLine()); });
        chosen.unregisterKeyGroup();
        settle();
        QCOMPARE(whenEnded, (QList<QPair<bool, bool>>{{true, offline}}));
        QCOMPARE(outcome.count(), 1);
        QVERIFY(chosen.unregistrationFailed());
        if (failure == "refused") QCOMPARE(groupsShown(), (QStringList{kPhoneGroup, kWalletGroup}));
    }

    // With a wrong password, errorOccurred fires twice: once as the attempt clears the old error,
    // and again when the new one is set. A right password clears the error once at the start and
    // finishes with no new error. setErrorMessage raises an error directly, while cleanModel
    // clears it and emits formLoginChanged but no errorOccurred. Both properties must notify
    // through errorOccurred.
    void aNewLumoraAttemptClearsTheLastError() {
        ServiceFixture& s = *services_;
        zentrak::testing::FakeLumoraUserSpec other;
        other.email = "outra@exemplo.com.br";
        other.keyBits = 1024;
        s.lumora.addUser(other);
        typeLumoraLogin(QStringLiteral("senha errada"));
        // Switches to the other user's email, so only the password is wrong.
        lumora().setEmail(QString::fromStdString(other.email));
        QVERIFY(lumora().isActionActivated());
        QList<bool> errorShown;  // hasError at each errorOccurred
        connect(&lumora(), &LumoraRegistration::errorOccurred, this,
                [&] { errorShown << lumora().hasError(); });
        lumora().registerUserAtLumora();
        settle();
        QCOMPARE(errorShown, (QList<bool>{false, true}));

        lumora().setPassword(QString::fromStdString(other.password));
        QSignalSpy finished(&lumora(), &LumoraRegistration::registrationFinished);
        errorShown.clear();
        lumora().registerUserAtLumora();
        QCOMPARE(errorShown, QList<bool>{false});  // cleared as the attempt starts
        settle();
        QCOMPARE(finished.count(), 1);
        QCOMPARE(errorShown, QList<bool>{false});

        QSignalSpy formChanged(&lumora(), &LumoraRegistration::formLoginChanged);
        lumora().setErrorMessage(QStringLiteral("erro"));
        QCOMPARE(errorShown, (QList<bool>{false, true}));
        lumora().cleanModel();
        QCOMPARE(formChanged.count(), 1);
        QCOMPARE(errorShown.size(), 2);
        QCOMPARE(lumora().errorMessage(), QString());
        const QMetaObject* meta = lumora().metaObject();
        for (const char* name : {"errorMessage", "hasError"})
            QCOMPARE(meta->property(meta->indexOfProperty(name)).notifySignal().name(),
                     QByteArray("errorOccurred"));
    }

    // With Lumora closed, registration shows the server-not-found message, ending in a newline,
    // and sets the shared offline flag.
    void anUnreachableLumoraIsReported() {
        ServiceFixture& s = *services_;
        s.lumora.close();
        typeLumoraLogin(QStringLiteral("senha"));
        lumora().registerUserAtLumora();
        settle();
        QCOMPARE(lumora().errorMessage(),
                 QStringLiteral("Servidor não encontrado. Verifique se há conexão com a internet.\n"));
        QVERIFY(s.models->verificationConnectionServer->isOffLine());
    }
};

ZENTRAK_QTEST(KeyGroupsTest)

}  // namespace zentrak::app::test

#include "KeyGroupsTest.moc"
