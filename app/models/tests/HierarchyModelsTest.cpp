/*
 * Tests the hierarchy models. HierarchyItemModel is built from one Hierarchy: it turns the field
 * masks into form widths, checks typed codes against mask and regular expression, and builds the
 * identity query. HierarchyListModel reads the active installation's hierarchies from the identity
 * passed to setPtrZentrak. Each test runs against a fresh OfflineSettingsRoot, created in init and
 * dropped in cleanup. identityWith saves the identity file before handing the identity over.
 */
#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>
#include <memory>

#include "ModelsTestSupport.h"
#include "QtTestRegistry.h"
#include "zentrak/app/HierarchyListModel.h"
#include "zentrak/app/VerificationConnectionServer.h"
#include "zentrak/model/IdentityFile.h"

namespace zentrak::app::test {

using zentrak::model::Field;
using zentrak::model::Hierarchy;

namespace {

// Builds a hierarchy displayed as "Hierarquia " plus its code, with one field per mask. Every
// field is validated by a digits-only expression, so for digit input only the mask can reject a
// code.
Hierarchy hierarchy(const std::u16string& code, std::vector<std::u16string> masks) {
    Hierarchy made;
    made.DisplayName = u"Hierarquia " + code;
    made.Code = code;
    for (const std::u16string& mask : masks) made.Fields.push_back(Field{mask, u"^[0-9]+$"});
    return made;
}

}  // namespace

class HierarchyModelsTest : public QObject {
    Q_OBJECT

    std::unique_ptr<OfflineSettingsRoot> root_;

    // An identity file with an installation of the configured service offering these hierarchies.
    std::unique_ptr<zentrak::model::Zentrak> identityWith(std::vector<Hierarchy> hierarchies) {
        auto identity = std::make_unique<zentrak::model::Zentrak>();
        zentrak::model::PavistoInstallation installation;
        installation.TargetUrl = zentrak::model::serviceBaseUrl();
        installation.InstallationCode = u"instalacao-1";
        installation.Hierarchies.hierarchies = std::move(hierarchies);
        // Uses the largest 64-bit expiry, so the stored hierarchies are not seen as expired during
        // the test.
        installation.Hierarchies.Expires = UINT64_MAX;
        identity->PavistoInstallations.push_back(std::move(installation));
        identity->setOwner();
        // The identity is written to disk as well as returned, so the file and the object match.
        zentrak::model::saveIdentityFile(*identity);
        return identity;
    }

private slots:
    // Each test gets its own settings root, and it is destroyed again in cleanup.
    void init() { root_ = std::make_unique<OfflineSettingsRoot>(); }
    void cleanup() { root_.reset(); }

    // Each row pairs a mask with the width fieldWidth must return. A mask containing '?' gives 360
    // whatever its length, as the last two rows show.
    void fieldWidths_data() {
        QTest::addColumn<QString>("mask");
        QTest::addColumn<int>("width");
        QTest::newRow("11 characters") << "999.999.999" << 198;
        QTest::newRow("4 characters") << "9999" << 100;
        QTest::newRow("question mark") << "?" << 360;
        QTest::newRow("long with question mark") << "99999999999999999999?" << 360;
    }
    void fieldWidths() {
        QFETCH(QString, mask);
        QFETCH(int, width);
        QCOMPARE(HierarchyItemModel::fieldWidth(mask.toStdU16String()), width);
    }

    // A one-field hierarchy shows only the first code box: its 14-character mask gives 252, and
    // the unused widths are zero. With three fields every box shows, each sized by its own mask:
    // "9999" gives 100, "?" gives 360 and 11 digits give 198, matching the widths table.
    void theFormFollowsTheHierarchysFields() {
        HierarchyItemModel one(hierarchy(u"UM", {u"999.999.999-99"}), nullptr);
        QCOMPARE(one.identityCode1Length(), 252);
        QVERIFY(!one.displayIdentityCode2());
        QVERIFY(!one.displayIdentityCode3());
        QCOMPARE(one.identityCode2Length(), 0);
        QCOMPARE(one.identityCode3Length(), 0);
        QVERIFY(one.maskSuccess());

        HierarchyItemModel three(hierarchy(u"TRES", {u"9999", u"?", u"99999999999"}), nullptr);
        QVERIFY(three.displayIdentityCode2());
        QVERIFY(three.displayIdentityCode3());
        QCOMPARE(three.identityCode1Length(), 100);
        QCOMPARE(three.identityCode2Length(), 360);
        QCOMPARE(three.identityCode3Length(), 198);
    }

    // Setting the first code emits resultMaskChanged once. The query carries the hierarchy code as
    // its type and joins the non-empty codes with '&'.
    void typingChecksTheMasksAndBuildsTheQuery() {
        HierarchyItemModel item(hierarchy(u"CPF", {u"999.999.999-99", u"9999"}), nullptr);
        QSignalSpy checked(&item, &HierarchyItemModel::resultMaskChanged);
        item.setIdentityCode1(QStringLiteral("12345678909"));
        QCOMPARE(checked.count(), 1);
        QVERIFY(item.maskSuccess());
        QVERIFY(!item.isValidIdentity());  // the second code is missing
        zentrak::model::IdentityQuery query = item.identityQuery();
        QVERIFY(query.identityCode == u"12345678909");  // the second code is empty: no "&"
        QVERIFY(query.identityType == u"CPF");
        item.setIdentityCode2(QStringLiteral("1234"));
        QVERIFY(item.identityQuery().identityCode == u"12345678909&1234");
        QVERIFY(item.isValidIdentity());

        // A code that overflows its mask fails the mask, sets a non-empty resultMask message and
        // empties the query code, even though the second code is still valid.
        item.setIdentityCode1(QStringLiteral("123456789091234"));  // more than the mask allows
        QVERIFY(!item.maskSuccess());
        QVERIFY(!item.resultMask().isEmpty());
        QVERIFY(!item.isValidIdentity());
        QVERIFY(item.identityQuery().identityCode.empty());

        // resetThisModel clears every typed code.
        item.resetThisModel();
        QCOMPARE(item.identityCode1(), QString());
        QCOMPARE(item.identityCode2(), QString());
    }

    void anUnusableExpressionIsNotAValidIdentity() {
        Hierarchy broken = hierarchy(u"X", {u"9999"});
        // Leaves a group and a bracket unclosed, so the expression cannot compile; the item must
        // then report an invalid identity rather than fail some other way.
        broken.Fields[0].RegexValidator = u"([0-9";
        HierarchyItemModel item(broken, nullptr);
        item.setIdentityCode1(QStringLiteral("1234"));
        QVERIFY(!item.isValidIdentity());
    }

    // The list shows one row per hierarchy of the active installation, in stored order, and at()
    // returns null past the last row. QAbstractItemModelTester checks the model's consistency as
    // it changes.
    void theListShowsTheActiveInstallationsHierarchies() {
        const auto identity =
            identityWith({hierarchy(u"CPF", {u"999.999.999-99"}), hierarchy(u"CNPJ", {u"99"})});
        VerificationConnectionServer server;
        HierarchyListModel list(&server);
        QAbstractItemModelTester tester(&list, QAbstractItemModelTester::FailureReportingMode::QtTest);
        list.setPtrZentrak(identity.get());
        QCOMPARE(list.rowCount(), 2);
        QCOMPARE(list.data(list.index(1), HierarchyListModel::CodeRole).toString(), QStringLiteral("CNPJ"));
        QCOMPARE(list.data(list.index(0), HierarchyListModel::DisplayNameRole).toString(),
                 QStringLiteral("Hierarquia CPF"));
        QCOMPARE(list.headerData(0, Qt::Vertical, Qt::DisplayRole).toString(), QStringLiteral("Hierarquias"));
        QCOMPARE(list.roleNames().value(HierarchyListModel::DisplayNameRole), QByteArray("displayName"));
        QVERIFY(list.at(1) != nullptr);
        QVERIFY(list.at(2) == nullptr);

        // After a value is typed into row 0, resetThisModel clears the items and reports it with a
        // single dataChanged signal.
        list.at(0)->setIdentityCode1(QStringLiteral("123"));
        QSignalSpy changed(&list, &QAbstractItemModel::dataChanged);
        list.resetThisModel();
        QCOMPARE(changed.count(), 1);
        QCOMPARE(list.at(0)->identityCode1(), QString());
    }

    // The spy starts after the identity is handed over. The first reload inserts the hierarchy
    // with one rowsInserted, and a second reload with the same hierarchies inserts nothing more.
    void aNewInstallationInsertsItsHierarchiesOnce() {
        VerificationConnectionServer server;
        HierarchyListModel list(&server);
        QAbstractItemModelTester tester(&list, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QCOMPARE(list.rowCount(), 0);  // no installation
        const auto identity = identityWith({hierarchy(u"CPF", {u"999.999.999-99"})});
        list.setPtrZentrak(identity.get());
        QSignalSpy inserted(&list, &QAbstractItemModel::rowsInserted);
        list.reloadHierarchies();
        QCOMPARE(inserted.count(), 1);
        QCOMPARE(list.rowCount(), 1);
        list.reloadHierarchies();
        QCOMPARE(inserted.count(), 1);
        QCOMPARE(list.rowCount(), 1);
    }

    // The file on disk is cut off mid-element and the identity handed over is empty. The list must
    // show no rows and return null for any row.
    void anUnreadableIdentityFileGivesNoRows() {
        zentrak::testing::writeTextFile(zentrak::model::identityFilePath(), "<Zentrak><Pavisto");
        zentrak::model::Zentrak identity;
        VerificationConnectionServer server;
        HierarchyListModel list(&server);
        list.setPtrZentrak(&identity);
        QCOMPARE(list.rowCount(), 0);
        QVERIFY(list.at(0) == nullptr);
    }
};

ZENTRAK_QTEST(HierarchyModelsTest)

}  // namespace zentrak::app::test

#include "HierarchyModelsTest.moc"
