/*
 * Drives the real QML screens through ScreenHarness, which builds the window and models and
 * collects QML warnings. Each test finds items by name, sets properties or invokes QML methods,
 * and waits for animations with waitFor. It then screenshots the result and usually requires that
 * no warnings were logged. The Screens fixture starts with a fresh TempRoot and no identity, so
 * the registration screen is what shows. The last test builds its own harness from an identity
 * file that names an installation but comes with a load-failure reason.
 */
#include <gtest/gtest.h>

#include <QQmlProperty>

#include "ScreenHarness.h"
#include "zentrak/app/QtText.h"
#include "zentrak/model/Paths.h"
#include "zentrak/model/ServiceAddresses.h"
#include "zentrak/model/Text.h"
#include "zentrak/testing/TempRoot.h"

namespace zentrak::app {
namespace {

using test::ScreenHarness;

// The root screen without an installation.
class Screens : public ::testing::Test {
protected:
    // Every test needs the window. If the harness could not create it, the collected warnings
    // explain why, and a failed ASSERT in SetUp keeps the test body from running.
    void SetUp() override { ASSERT_NE(screens.window, nullptr) << screens.warnings.join("\n").toStdString(); }

    // Declared before screens, so it is constructed first and destroyed last, around the whole
    // lifetime of the harness.
    zentrak::testing::TempRoot root;
    // A null identity means nothing is handed over, so the screens start as if no installation
    // exists.
    ScreenHarness screens{nullptr};
};

TEST_F(Screens, WithoutAnInstallationTheRegistrationShowsAndEveryDocumentLoadsCleanly) {
    EXPECT_EQ(screens.window->size(), QSize(1000, 600));
    EXPECT_TRUE(screens.visible("registrationScreen"));
    EXPECT_FALSE(screens.visible("certificateScreen"));
    EXPECT_FALSE(screens.visible("offlineText"));
    // Called before the screenshot so it captures a settled frame, not one mid-animation.
    test::settle();
    screens.screenshot("registration");
    EXPECT_TRUE(screens.warnings.isEmpty()) << screens.warnings.join("\n").toStdString();
}

TEST_F(Screens, TheAboutBoxShowsTheProgramVersion) {
    QQuickItem* about = screens.item("aboutBox");
    ASSERT_NE(about, nullptr);
    // Setting the QML state to "on" starts the slide; the box is in place once its y reaches 0.
    about->setProperty("state", "on");
    EXPECT_TRUE(test::waitFor([&] { return about->y() == 0; })) << "the box has slid down";
    EXPECT_EQ(QQmlProperty::read(screens.item("aboutVersion"), "text").toString(),
              QStringLiteral("Versão: 2.1.4.3"));
    screens.screenshot("about");
    EXPECT_TRUE(screens.warnings.isEmpty()) << screens.warnings.join("\n").toStdString();
}

TEST_F(Screens, TheTopBarSaysSoWhileTheServerIsOffline) {
    screens.models->verificationConnectionServer->setOffLine(true);
    EXPECT_TRUE(screens.visible("offlineText"));
    EXPECT_EQ(QQmlProperty::read(screens.item("offlineText"), "text").toString(),
              QStringLiteral("Zentrak está offline"));
    test::settle(200);
    screens.screenshot("offline");
    // Turning the flag back off must hide the text again, showing the visibility follows the flag
    // both ways.
    screens.models->verificationConnectionServer->setOffLine(false);
    EXPECT_FALSE(screens.visible("offlineText"));
}

TEST_F(Screens, AuthorizingALumoraAccessWaitsAgainForTheOutcome) {
    QQuickItem* list = screens.item("certificateScreen");
    QQuickItem* step = screens.item("lumoraRegistrationStep2");
    ASSERT_NE(list, nullptr);
    ASSERT_NE(step, nullptr);
    // Starting from false makes the next check meaningful: only startLumoraRegistration can have
    // set processing back to true.
    step->setProperty("processing", false);  // as an earlier outcome left it
    LumoraRegistration& lumora = *screens.models->lumoraRegistration;
    lumora.setEmail(QStringLiteral("ana@exemplo.com.br"));
    lumora.setPassword(QStringLiteral("senha"));
    // invokeMethod returns false if no such QML function exists, so a renamed function fails here
    // rather than silently.
    ASSERT_TRUE(QMetaObject::invokeMethod(list, "startLumoraRegistration"));
    EXPECT_EQ(list->property("currentStep").toInt(), 12);
    // The error text cleared as the attempt starts does not end the wait.
    EXPECT_TRUE(step->property("processing").toBool());
    // Without an identity the attempt fails.
    ASSERT_TRUE(test::waitFor([&] { return !step->property("processing").toBool(); }));
    // Once the wait has ended, the model must carry the error that ended it.
    EXPECT_TRUE(lumora.hasError());
    EXPECT_TRUE(screens.warnings.isEmpty()) << screens.warnings.join("\n").toStdString();
}

TEST_F(Screens, ARefusedProxyFormStaysOpenWithItsReasonAndASavedOneCloses) {
    // The screens are swapped by hand because, without an identity, the harness starts on the
    // registration screen.
    screens.item("registrationScreen")->setVisible(false);
    screens.item("certificateScreen")->setVisible(true);
    QQuickItem* frame = screens.item("settingsFrame");
    QQuickItem* tabs = screens.item("settingsTabs");
    ASSERT_NE(frame, nullptr);
    ASSERT_NE(tabs, nullptr);
    frame->setProperty("state", "on");
    // The tabs are created after the frame opens. Waiting for a count of 2 keeps getTab from
    // asking for a tab that does not exist yet.
    ASSERT_TRUE(test::waitFor([&] { return tabs->property("count").toInt() == 2; }));
    for (const auto& [index, title] :
         {std::pair{0, "Manutenção de Dispositivos"}, std::pair{1, "Configuração de Proxy"}}) {
        QVariant tab;
        QMetaObject::invokeMethod(tabs, "getTab", Q_RETURN_ARG(QVariant, tab), Q_ARG(QVariant, index));
        ASSERT_NE(tab.value<QObject*>(), nullptr);
        // fromUtf8 because the expected titles contain accented characters.
        EXPECT_EQ(tab.value<QObject*>()->property("title").toString(), QString::fromUtf8(title));
    }
    tabs->setProperty("currentIndex", 1);
    // The proxy tab's contents appear only after the tab is selected, so the save button is waited
    // for before it is used.
    ASSERT_TRUE(test::waitFor([&] { return screens.item("proxySaveButton") != nullptr; }));
    QQuickItem* save = screens.item("proxySaveButton");

    ProxyConfigModel& proxy = *screens.models->proxyConfigModel;
    // A manual proxy with an empty server and port 8080 must be refused: the frame stays "on" and
    // the reason is shown.
    proxy.setUseProxy(true);
    proxy.setTypeDirect(false);
    proxy.setTypeNative(false);
    proxy.setTypeManual(true);
    proxy.setServer(QString());
    proxy.setPort(QStringLiteral("8080"));
    ASSERT_TRUE(QMetaObject::invokeMethod(save, "clicked"));
    EXPECT_EQ(frame->property("state").toString(), QStringLiteral("on"));
    EXPECT_TRUE(screens.visible("proxyErrorText"));
    EXPECT_EQ(QQmlProperty::read(screens.item("proxyErrorText"), "text").toString(),
              QStringLiteral("Informe o servidor do proxy."));
    test::settle(200);
    screens.screenshot("proxy-refused");

    // With a server named, the save succeeds: the frame closes and the stored HTTPS address
    // becomes "server:port", here "proxy.local:8080".
    proxy.setServer(QStringLiteral("proxy.local"));
    ASSERT_TRUE(QMetaObject::invokeMethod(save, "clicked"));
    EXPECT_EQ(frame->property("state").toString(), QStringLiteral("off"));
    EXPECT_FALSE(screens.visible("proxyErrorText"));
    // Reading the settings back shows the save reached the settings store, not only the model.
    EXPECT_EQ(fromWide(zentrak::model::loadProxySettings().httpsAddress), QStringLiteral("proxy.local:8080"));
    EXPECT_TRUE(screens.warnings.isEmpty()) << screens.warnings.join("\n").toStdString();
}

// An identity file that names an installation of the configured service but could not be loaded.
TEST(UnreadableIdentity, TheScreensShowWhyInsteadOfTheCertificates) {
    zentrak::testing::TempRoot root;
    // The file names an installation whose target URL is the configured service base URL, so it is
    // taken as an installation of this service.
    zentrak::testing::writeTextFile(zentrak::model::identityFilePath(),
                                    "<Zentrak><PavistoInstallations><PavistoInstallation TargetUrl=\"" +
                                        zentrak::model::toNarrow(zentrak::model::serviceBaseUrl()) +
                                        "\"/></PavistoInstallations></Zentrak>");
    const QString reason = QStringLiteral("Erro ao carregar arquivo de configuração: certificado inválido");
    // No identity but a reason stands for a file that exists yet failed to load; the screens must
    // show that reason instead of the certificates.
    ScreenHarness screens(IdentityAtStart{nullptr, reason});
    ASSERT_NE(screens.window, nullptr) << screens.warnings.join("\n").toStdString();
    EXPECT_TRUE(screens.visible("registrationScreen"));
    EXPECT_FALSE(screens.visible("certificateScreen"));
    EXPECT_EQ(screens.item("registrationScreen")->property("windowCounter").toInt(), 3);
    // contains rather than equality, since the shown text may surround the reason with more words.
    EXPECT_TRUE(
        QQmlProperty::read(screens.item("registrationErrorText"), "text").toString().contains(reason));
    test::settle();
    screens.screenshot("unreadable-identity");
    EXPECT_TRUE(screens.warnings.isEmpty()) << screens.warnings.join("\n").toStdString();
}

}  // namespace
}  // namespace zentrak::app
