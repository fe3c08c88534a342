// Unregistering a phone or a Lumora account from the certificate screen, clicked as a user does, against
// the sandbox's fake services: the panel shows what became of the unregistration itself, also after the
// certificate refreshes that follow it have cleared the offline flag.
#include <gtest/gtest.h>

#include <QMouseEvent>
#include <QQmlProperty>
#include <QSignalSpy>
#include <memory>
#include <string>

#include "SandboxEnrollment.h"
#include "ScreenHarness.h"
#include "zentrak/app/CertificatesTableModel.h"
#include "zentrak/app/KeyGroupToBeUnregisteredModel.h"
#include "zentrak/app/VerificationConnectionServer.h"
#include "zentrak/model/ServiceAddresses.h"
#include "zentrak/testing/FakeClock.h"
#include "zentrak/testing/Sandbox.h"
#include "zentrak/testing/TempRoot.h"

namespace zentrak::app {
namespace {

using test::waitFor;
using zentrak::testing::LumoraEndpoint;

// How the fake service is set up to answer the unregistration request.
enum class Answer {
    Accepted,
    Error500,  // the service fails with HTTP 500
    Refused,   // the service answers and says no
};

// One test case. The group type decides which service is called; text and button are the expected
// outcome text and close-button caption.
struct UnregistrationCase {
    const char* name;
    const char* groupType;  // as groupTypeFor answers
    Answer answer;
    const char* text;
    const char* button;
};

// Three answers for each of the two group types. Both failure answers expect the same text and
// "Fechar"; only acceptance shows "Concluir".
const UnregistrationCase kCases[] = {
    {"PhoneAccepted", "SMARTPHONE", Answer::Accepted, "O dispositivo foi descadastrado com sucesso",
     "Concluir"},
    {"PhoneError500", "SMARTPHONE", Answer::Error500, "Falha ao descadastrar o dispositivo", "Fechar"},
    {"PhoneRefused", "SMARTPHONE", Answer::Refused, "Falha ao descadastrar o dispositivo", "Fechar"},
    {"WalletAccepted", "CLOUD", Answer::Accepted, "A conta foi descadastrada com sucesso", "Concluir"},
    {"WalletError500", "CLOUD", Answer::Error500, "Falha ao descadastrar a conta", "Fechar"},
    {"WalletRefused", "CLOUD", Answer::Refused, "Falha ao descadastrar a conta", "Fechar"},
};

// Accepted leaves the fakes as they are. A phone refusal is a normal reply whose envelope says
// status false, while an account refusal is HTTP 403 with a message.
void scriptAnswer(zentrak::testing::Sandbox& sandbox, const UnregistrationCase& unregistration) {
    // Any group type other than SMARTPHONE is set up on the account service.
    const bool phone = std::string(unregistration.groupType) == "SMARTPHONE";
    switch (unregistration.answer) {
        case Answer::Accepted:
            break;
        case Answer::Error500:
            if (phone)
                sandbox.tarvium().failNext("/cancelAuthorization/", 500);
            else
                sandbox.lumora().failNext(LumoraEndpoint::InvalidateWallet, 500);
            break;
        case Answer::Refused:
            if (phone)
                sandbox.tarvium().addFault(
                    {"/cancelAuthorization/",
                     sandbox.tarvium().envelope(R"({"status": "false", "message": "Dispositivo em uso"})")});
            else
                sandbox.lumora().failNext(LumoraEndpoint::InvalidateWallet, 403,
                                          R"({"message": "Operação não permitida"})");
            break;
    }
}

// One entry per row, taken from column 0's KeyGroupRole, in row order.
QStringList groupsShown(const CertificatesTableModel& table) {
    QStringList groups;
    for (int row = 0; row < table.rowCount(); ++row)
        groups << table.data(table.index(row, 0), CertificatesTableModel::KeyGroupRole).toString();
    return groups;
}

// A mouse click at the middle of the item, delivered to the window as a user's would be. (QTest's mouse
// functions take the application for a QApplication once Qt Widgets is linked.)
void click(QQuickWindow* window, QQuickItem* item) {
    // The item's centre is mapped into scene coordinates, which are the window-local position a
    // mouse event carries; the global position is derived from it.
    const QPointF middle = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    const QPointF global = window->mapToGlobal(middle.toPoint());
    QMouseEvent press(QEvent::MouseButtonPress, middle, middle, global, Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    // After release no button is held, so the buttons state is NoButton.
    QMouseEvent release(QEvent::MouseButtonRelease, middle, middle, global, Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    // sendEvent delivers synchronously, so the click's QML handlers have run when this returns.
    QCoreApplication::sendEvent(window, &press);
    QCoreApplication::sendEvent(window, &release);
}

// Runs once per entry of kCases; the instantiation below names each run after its case.
class Unregistration : public ::testing::TestWithParam<UnregistrationCase> {};

TEST_P(Unregistration, ThePanelShowsTheUnregistrationsOwnOutcome) {
    const UnregistrationCase& unregistration = GetParam();
    const bool accepted = unregistration.answer == Answer::Accepted;
    zentrak::testing::TempRoot root;
    zentrak::testing::FakeClockScope clock;  // the phone's approval is polled without waiting
    zentrak::testing::Sandbox sandbox;
    // Called before enrolling and again at the end, so no service-address state is shared with
    // other tests.
    model::forgetServiceAddresses();
    // Declared outside the block below so the identity outlives the harness, which is given only
    // the raw pointer.
    const std::unique_ptr<model::Zentrak> identity = provider::test::enrollInSandbox(sandbox);

    {
        // The harness lives in its own block so the window and models are gone before the
        // service-side checks below.
        test::ScreenHarness screens(identity.get());
        ASSERT_NE(screens.window, nullptr) << screens.warnings.join("\n").toStdString();
        CertificatesTableModel& table = *screens.models->certificatesTableModel;
        KeyGroupToBeUnregisteredModel& chosen = *screens.models->keyGroupToBeUnregisteredModel;
        ASSERT_TRUE(waitFor([&] { return table.rowCount() == 2; }));  // the refresh at start
        ASSERT_TRUE(screens.visible("certificateScreen"));
        // The adding flow opens while the table is still empty at start.
        QQuickItem* adding = screens.item("addingFrame");
        ASSERT_NE(adding, nullptr);
        // Closes the adding flow and waits until it has slid fully above the window, so it no
        // longer covers the points the clicks aim at.
        adding->setProperty("state", "off");
        ASSERT_TRUE(waitFor([&] { return adding->y() <= -adding->height(); }, 10000));

        QString group;
        // Picks the group whose type matches the case; if several match, the last one wins.
        for (const QString& shown : groupsShown(table))
            if (table.groupTypeFor(shown) == QLatin1String(unregistration.groupType)) group = shown;
        ASSERT_FALSE(group.isEmpty()) << groupsShown(table).join(", ").toStdString();
        // Each group's button is found by the objectName "unregisterGroup:" followed by the group
        // name.
        const QByteArray groupButton = "unregisterGroup:" + group.toUtf8();
        ASSERT_TRUE(waitFor([&] { return screens.item(groupButton.constData()) != nullptr; }, 10000));
        // Set up just before the clicks, after the start-up refresh, so the scripted answer is
        // still waiting when the unregistration request arrives.
        scriptAnswer(sandbox, unregistration);

        // "Descadastrar" on the group, then "Descadastrar" on the confirmation.
        QQuickItem* frame = screens.item("unregistrationFrame");
        click(screens.window, screens.item(groupButton.constData()));
        EXPECT_EQ(frame->property("state").toString(), QStringLiteral("on"));
        EXPECT_EQ(chosen.keyGroupName(), group);
        // The confirmation is clicked only once the frame has slid fully in, so the click lands on
        // its button.
        ASSERT_TRUE(waitFor([&] { return frame->y() == 0; }, 10000));
        // Both spies are attached before the confirming click so no emission is missed.
        QSignalSpy ended(&chosen, &KeyGroupToBeUnregisteredModel::keyGroupUnregistered);
        QSignalSpy reloaded(&table, &CertificatesTableModel::reloadingCertificatesFinished);
        click(screens.window, screens.item("unregisterConfirmButton"));
        // The unregistration ends, then both refreshes it starts end.
        ASSERT_TRUE(waitFor([&] { return ended.count() == 1 && reloaded.count() == 2; }))
            << ended.count() << " " << reloaded.count();
        ASSERT_TRUE(waitFor([&] { return screens.visible("unregistrationOutcomeText"); }, 10000));
        // What the refreshes left of the offline flag does not matter to the panel.
        EXPECT_FALSE(screens.models->verificationConnectionServer->isOffLine());

        QQuickItem* text = screens.item("unregistrationOutcomeText");
        QQuickItem* button = screens.item("unregistrationCloseButton");
        // Text, caption and symbol depend only on the answer. For example, WalletError500 expects
        // "Falha ao descadastrar a conta", "Fechar" and erro.png.
        EXPECT_EQ(QQmlProperty::read(text, "text").toString().toStdString(), unregistration.text);
        EXPECT_EQ(QQmlProperty::read(button, "text").toString().toStdString(), unregistration.button);
        EXPECT_EQ(QQmlProperty::read(screens.item("unregistrationSymbol"), "source").toString().toStdString(),
                  accepted ? "qrc:/images/sucesso.png" : "qrc:/images/erro.png");
        // An accepted unregistration removes the group's row, leaving 1 of the 2 rows; a failed
        // one leaves both.
        EXPECT_EQ(groupsShown(table).contains(group), !accepted)
            << groupsShown(table).join(", ").toStdString();
        EXPECT_EQ(groupsShown(table).size(), accepted ? 1 : 2);
        QQuickItem* steps = screens.item("unregistrationSteps");
        ASSERT_TRUE(waitFor([&] { return steps->x() == -frame->width(); }, 10000));  // slid in
        screens.screenshot(QStringLiteral("unregistration-") + unregistration.name);

        // The same button closes the frame whichever caption it shows.
        click(screens.window, button);
        EXPECT_EQ(frame->property("state").toString(), QStringLiteral("off"));
        EXPECT_TRUE(screens.warnings.isEmpty()) << screens.warnings.join("\n").toStdString();
    }

    // The service's side agrees with the panel.
    if (std::string(unregistration.groupType) == "SMARTPHONE") {
        EXPECT_EQ(sandbox.tarvium().callsTo("/cancelAuthorization/").size(), 1u);
        const auto installations = sandbox.tarvium().installations();
        ASSERT_EQ(installations.size(), 1u);
        EXPECT_EQ(installations[0].linkedDevices.empty(), accepted);
    } else {
        // An account case looks up the desktop named by the one invalidate call; its invalidated
        // flag must match whether the answer was accepted.
        const auto calls = sandbox.lumora().callsTo(LumoraEndpoint::InvalidateWallet);
        ASSERT_EQ(calls.size(), 1u);
        const auto desktop = sandbox.lumora().desktop(calls[0].desktopCode);
        ASSERT_TRUE(desktop.has_value());
        EXPECT_EQ(desktop->invalidated, accepted);
    }
    model::forgetServiceAddresses();
}

// Each run is named after its case, for example
// Screens/Unregistration.ThePanelShowsTheUnregistrationsOwnOutcome/PhoneRefused.
INSTANTIATE_TEST_SUITE_P(Screens, Unregistration, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<UnregistrationCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace zentrak::app
