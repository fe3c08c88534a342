/*
 * Checks how ProxyConfigModel turns stored proxy settings into form fields and writes the form
 * back. Each test runs under a fresh TempRoot, so settings saved with saveProxySettings are read
 * by the model and nothing carries over between tests. stored() builds a complete record, which
 * lets tests see which fields the form rewrites (mode, HTTPS address, pre-authentication) and
 * which survive a save untouched. Other tests cover splitting the address into server and port,
 * validation messages that block saving, how the type choice maps to a mode, and that setters emit
 * signals only when a value changes.
 */
#include <QSignalSpy>
#include <QTest>
#include <memory>

#include "QtTestRegistry.h"
#include "zentrak/app/ProxyConfigModel.h"
#include "zentrak/app/QtText.h"
#include "zentrak/model/Paths.h"
#include "zentrak/testing/TempRoot.h"

namespace zentrak::app::test {

using zentrak::model::ProxySettings;

namespace {

// Fills every field, so a test can check after a save which fields the form replaced and which it
// kept.
ProxySettings stored(const std::u16string& mode, const std::u16string& httpsAddress) {
    ProxySettings settings;
    settings.enabled = true;
    settings.mode = mode;
    settings.httpsAddress = httpsAddress;
    settings.httpAddress = u"http-proxy.local:3128";
    settings.bypass = u"*.local;<local>";
    settings.initialAuthenticate = true;
    settings.userName = u"maria";
    settings.password = u"segredo-do-proxy";
    return settings;
}

}  // namespace

class ProxyConfigModelTest : public QObject {
    Q_OBJECT

    std::unique_ptr<zentrak::testing::TempRoot> root_;

private slots:
    // A fresh root per test keeps settings saved by one test out of the next.
    void init() { root_ = std::make_unique<zentrak::testing::TempRoot>(); }
    void cleanup() { root_.reset(); }

    void theFormShowsTheStoredSettings_data() {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("port");
        QTest::addColumn<int>("shownMode");  // 0 none, 1 direct, 2 native, 3 manual
        QTest::newRow("host and port") << "3"
                                       << "proxy.empresa.local:8080"
                                       << "proxy.empresa.local"
                                       << "8080" << 3;
        // Without a colon the whole address is the server and the port is empty.
        QTest::newRow("no colon") << "2"
                                  << "proxy.empresa.local"
                                  << "proxy.empresa.local"
                                  << "" << 2;
        // The split uses the last colon, so "[fe80::1]:3128" gives server "[fe80::1]" and port
        // "3128".
        QTest::newRow("split at the last colon") << "1"
                                                 << "[fe80::1]:3128"
                                                 << "[fe80::1]"
                                                 << "3128" << 1;
        // An unknown mode sets none of the three type flags.
        QTest::newRow("unknown mode") << "9"
                                      << ""
                                      << ""
                                      << "" << 0;
    }
    void theFormShowsTheStoredSettings() {
        QFETCH(QString, mode);
        QFETCH(QString, address);
        QFETCH(QString, server);
        QFETCH(QString, port);
        QFETCH(int, shownMode);
        zentrak::model::saveProxySettings(stored(toWide(mode), toWide(address)));
        ProxyConfigModel model;
        QSignalSpy proxyChanged(&model, &ProxyConfigModel::useProxyChanged);
        QSignalSpy typeChanged(&model, &ProxyConfigModel::typeProxy);
        // Loading happens here; it must announce useProxyChanged and typeProxy exactly once each.
        model.setPtrZentrak(nullptr);
        QCOMPARE(model.server(), server);
        QCOMPARE(model.port(), port);
        QCOMPARE(model.typeDirect(), shownMode == 1);
        QCOMPARE(model.typeNative(), shownMode == 2);
        QCOMPARE(model.typeManual(), shownMode == 3);
        QVERIFY(model.useProxy());
        QVERIFY(model.preAuth());
        QVERIFY(model.showProxyDisplay());
        QCOMPARE(proxyChanged.count(), 1);
        QCOMPARE(typeChanged.count(), 1);
    }

    // Saving writes server, a colon and port whatever the mode: " novo.local " with no port gives
    // "novo.local:", and two empty fields give ":".
    void theHttpsAddressIsServerColonPort_data() {
        QTest::addColumn<bool>("direct");
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("address");
        QTest::newRow("both") << false << "novo.local"
                              << "8080"
                              << "novo.local:8080";
        QTest::newRow("no port") << false << " novo.local "
                                 << ""
                                 << "novo.local:";
        QTest::newRow("neither") << true << ""
                                 << ""
                                 << ":";
    }
    void theHttpsAddressIsServerColonPort() {
        QFETCH(bool, direct);
        QFETCH(QString, server);
        QFETCH(QString, port);
        QFETCH(QString, address);
        ProxyConfigModel model;
        model.setTypeDirect(direct);
        model.setServer(server);
        model.setPort(port);
        model.saveProxyConfig();
        QCOMPARE(model.errorMessage(), QString());
        QCOMPARE(fromWide(zentrak::model::loadProxySettings().httpsAddress), address);
        // Reloads from storage, so the server comes back trimmed and the port unchanged.
        model.cancelProxyConfig();  // read back
        QCOMPARE(model.server(), server.trimmed());
        QCOMPARE(model.port(), port);
    }

    void savingKeepsWhatTheFormDoesNotShow() {
        // Starts from a manual record; the form switches to native and changes address and
        // pre-authentication, while the HTTP address, bypass list and credentials must come back
        // unchanged.
        zentrak::model::saveProxySettings(stored(u"3", u"velho.local:1"));
        ProxyConfigModel model;
        model.setPtrZentrak(nullptr);
        model.setTypeManual(false);
        model.setTypeNative(true);
        model.setServer(QStringLiteral("novo.local"));
        model.setPort(QStringLiteral("8080"));
        model.setPreAuth(false);
        model.saveProxyConfig();
        QCOMPARE(model.errorMessage(), QString());
        const ProxySettings saved = zentrak::model::loadProxySettings();
        // Native is stored as mode "2".
        QVERIFY(saved.mode == u"2");
        QVERIFY(saved.httpsAddress == u"novo.local:8080");
        QVERIFY(!saved.initialAuthenticate);
        QVERIFY(saved.httpAddress == u"http-proxy.local:3128");
        QVERIFY(saved.bypass == u"*.local;<local>");
        QVERIFY(saved.userName == u"maria");
        QVERIFY(saved.password == u"segredo-do-proxy");
    }

    void aFormThatCannotBeSavedIsRefusedWithAClearText_data() {
        QTest::addColumn<bool>("native");
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("error");
        // A blank server is refused in manual mode; the port is refused when it has letters or
        // exceeds 65535, and the native row shows the port check applies outside manual mode too.
        QTest::newRow("manual without a host") << false << "  "
                                               << "8080"
                                               << "Informe o servidor do proxy.";
        QTest::newRow("port with letters") << false << "proxy.local"
                                           << "80a"
                                           << "A porta do proxy deve ser um número entre 1 e 65535.";
        QTest::newRow("port out of range") << true << "proxy.local"
                                           << "70000"
                                           << "A porta do proxy deve ser um número entre 1 e 65535.";
    }
    void aFormThatCannotBeSavedIsRefusedWithAClearText() {
        QFETCH(bool, native);
        QFETCH(QString, server);
        QFETCH(QString, port);
        QFETCH(QString, error);
        zentrak::model::saveProxySettings(stored(u"3", u"velho.local:1"));
        ProxyConfigModel model;
        model.setPtrZentrak(nullptr);
        model.setTypeManual(!native);
        model.setTypeNative(native);
        model.setServer(server);
        model.setPort(port);
        QSignalSpy errorChanged(&model, &ProxyConfigModel::errorChanged);
        model.saveProxyConfig();
        QCOMPARE(model.errorMessage(), error);
        // A refused save sets the error once and leaves the stored mode and address as they were.
        QCOMPARE(errorChanged.count(), 1);
        const ProxySettings kept = zentrak::model::loadProxySettings();
        QVERIFY(kept.mode == u"3");
        QVERIFY(kept.httpsAddress == u"velho.local:1");
        // Cancelling clears the error and reloads the stored form, whose address "velho.local:1"
        // gives server "velho.local".
        model.cancelProxyConfig();
        QCOMPARE(model.errorMessage(), QString());
        QCOMPARE(model.server(), QStringLiteral("velho.local"));
    }

    void theModeFollowsTheChoice_data() {
        QTest::addColumn<bool>("direct");
        QTest::addColumn<bool>("native");
        QTest::addColumn<QString>("mode");
        QTest::newRow("Direto") << true << false << "1";
        QTest::newRow("Nativo") << false << true << "2";
        QTest::newRow("Manual") << false << false << "3";
    }
    void theModeFollowsTheChoice() {
        QFETCH(bool, direct);
        QFETCH(bool, native);
        QFETCH(QString, mode);
        ProxyConfigModel model;
        model.setTypeDirect(direct);
        model.setTypeNative(native);
        model.setServer(QStringLiteral("proxy.local"));
        // Direct maps to "1", native to "2", and neither flag to manual, "3"; toSettings works on
        // an empty record here, so nothing else comes into play.
        QVERIFY(model.toSettings(ProxySettings{}).mode == toWide(mode));
    }

    void writablePropertiesAnnounceOnlyChanges() {
        ProxyConfigModel model;
        QSignalSpy proxyChanged(&model, &ProxyConfigModel::useProxyChanged);
        QSignalSpy typeChanged(&model, &ProxyConfigModel::typeProxy);
        // An empty server and an unset direct flag match a new model's values, so neither setter
        // emits.
        model.setServer(QString());
        model.setTypeDirect(false);
        QCOMPARE(proxyChanged.count(), 0);
        QCOMPARE(typeChanged.count(), 0);
        model.setServer(QStringLiteral("a"));
        model.setPort(QStringLiteral("1"));
        model.setUseProxy(true);
        model.setPreAuth(true);
        model.setTypeDirect(true);
        // Each of the four field setters emits useProxyChanged once; setTypeDirect emits only
        // typeProxy.
        QCOMPARE(proxyChanged.count(), 4);
        QCOMPARE(typeChanged.count(), 1);
    }
};

ZENTRAK_QTEST(ProxyConfigModelTest)

}  // namespace zentrak::app::test

#include "ProxyConfigModelTest.moc"
