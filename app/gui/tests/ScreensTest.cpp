#include <gtest/gtest.h>

#include <QQmlProperty>

#include "ScreenHarness.h"
#include "zentrak/testing/TempRoot.h"

namespace zentrak::app {
namespace {

using test::ScreenHarness;

// The root screen without an installation.
class Screens : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_NE(screens.window, nullptr) << screens.warnings.join("\n").toStdString(); }

    zentrak::testing::TempRoot root;
    ScreenHarness screens{nullptr};
};

TEST_F(Screens, WithoutAnInstallationTheRegistrationShowsAndEveryDocumentLoadsCleanly) {
    EXPECT_EQ(screens.window->size(), QSize(1000, 600));
    EXPECT_TRUE(screens.visible("registrationScreen"));
    EXPECT_FALSE(screens.visible("certificateScreen"));
    EXPECT_FALSE(screens.visible("offlineText"));
    test::settle();
    screens.screenshot("registration");
    EXPECT_TRUE(screens.warnings.isEmpty()) << screens.warnings.join("\n").toStdString();
}

TEST_F(Screens, TheAboutBoxShowsTheProgramVersion) {
    QQuickItem* about = screens.item("aboutBox");
    ASSERT_NE(about, nullptr);
    about->setProperty("state", "on");
    test::settle();
    EXPECT_EQ(QQmlProperty::read(screens.item("aboutVersion"), "text").toString(),
              QStringLiteral("Versão: 2.1.4.3"));
    EXPECT_EQ(about->y(), 0);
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
    screens.models->verificationConnectionServer->setOffLine(false);
    EXPECT_FALSE(screens.visible("offlineText"));
}

}  // namespace
}  // namespace zentrak::app
