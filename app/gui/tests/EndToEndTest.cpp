// The whole road on the sandbox: the program's screens over its models register this computer, link the
// phone and the Lumora account; "/i" refreshes; the user's "MY" store holds the certificates linked to
// the provider; a PKCS#11 client signs with the phone key and the Lumora key; "/u" removes the certificates;
// and no secret is left in the root, the provider log or any output.
#include <gtest/gtest.h>

#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <cstdio>
#include <map>
#include <sstream>

#include "LinkedCertificates.h"
#include "ScreenHarness.h"
#include "zentrak/app/CertificatesTableModel.h"
#include "zentrak/app/FoundDevicesModel.h"
#include "zentrak/app/HierarchyItemModel.h"
#include "zentrak/app/HierarchyListModel.h"
#include "zentrak/app/InstallationModel.h"
#include "zentrak/app/LumoraRegistration.h"
#include "zentrak/app/RegistrationModel.h"
#include "zentrak/app/VerificationConnectionServer.h"
#include "zentrak/model/IdentityFile.h"
#include "zentrak/model/KeyGroup.h"
#include "zentrak/model/KeyReference.h"
#include "zentrak/model/ServiceAddresses.h"
#include "zentrak/model/Text.h"
#include "zentrak/model/Zentrak.h"
#include "zentrak/testing/FakeClock.h"
#include "zentrak/testing/Sandbox.h"
#include "zentrak/testing/ScriptedDialogHost.h"
#include "zentrak/testing/TempRoot.h"

namespace zentrak::app {
namespace {

using test::waitFor;

struct ProgramRun {
    int exitCode = -1;
    QByteArray output;  // standard output and standard error
};

ProgramRun runProgram(const QString& program, const QStringList& arguments, bool loadsTheProvider = false) {
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("ASAN_OPTIONS", "detect_leaks=0");
#ifdef ZENTRAK_SANITIZER_RUNTIME
    if (loadsTheProvider) environment.insert("LD_PRELOAD", ZENTRAK_SANITIZER_RUNTIME);
#else
    (void)loadsTheProvider;
#endif
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    ProgramRun run;
    if (!process.waitForFinished(120000)) return run;
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.output = process.readAll();
    return run;
}

// Every file below folder whose bytes hold the text, except the one given.
QStringList filesHolding(const QString& folder, const QByteArray& text, const QString& except) {
    QStringList found;
    QDirIterator files(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString path = files.next();
        if (path == except) continue;
        QFile file(path);
        if (file.open(QIODevice::ReadOnly) && file.readAll().contains(text)) found << path;
    }
    return found;
}

// The 40-digit ids of the identity's keys by the kind of group that holds them.
std::map<model::KeyGroupType, std::string> keyIdsByGroup() {
    std::map<model::KeyGroupType, std::string> ids;
    const std::unique_ptr<model::Zentrak> identity = model::loadIdentity();
    if (!identity) return ids;
    for (const model::KeyReference* key : identity->keyReferences())
        ids[key->owner->groupType()] = model::toNarrow(model::keyIdToHex(key->KeyID));
    return ids;
}

struct SignatureCheck {
    bool verified = false;
    QByteArray output;
};

// pkcs11-tool signs a document with the key (SHA256-RSA-PKCS) and exports its certificate; openssl
// checks the signature with the certificate's public key.
SignatureCheck signAndVerify(const std::string& keyId, const std::string& folder) {
    const QString id = QString::fromStdString(keyId);
    const QString base = QString::fromStdString(folder) + "/signed-" + id;
    QFile document(base + ".txt");
    if (!document.open(QIODevice::WriteOnly) || document.write("contrato de teste\n") < 0) return {};
    document.close();
    SignatureCheck check;
    const ProgramRun signing =
        runProgram("pkcs11-tool",
                   {"--module", ZENTRAK_PROVIDER_LIBRARY, "--login", "--pin", "", "--sign", "--mechanism",
                    "SHA256-RSA-PKCS", "--id", id, "-i", base + ".txt", "-o", base + ".sig"},
                   true);
    const ProgramRun exporting = runProgram("pkcs11-tool",
                                            {"--module", ZENTRAK_PROVIDER_LIBRARY, "--read-object", "--type",
                                             "cert", "--id", id, "-o", base + ".der"},
                                            true);
    const ProgramRun publicKey = runProgram("openssl", {"x509", "-inform", "DER", "-in", base + ".der",
                                                        "-pubkey", "-noout", "-out", base + ".pem"});
    const ProgramRun verifying = runProgram(
        "openssl", {"dgst", "-sha256", "-verify", base + ".pem", "-signature", base + ".sig", base + ".txt"});
    check.output = signing.output + exporting.output + publicKey.output + verifying.output;
    check.verified =
        signing.exitCode == 0 && verifying.exitCode == 0 && verifying.output.contains("Verified OK");
    return check;
}

// One line per step of the road and its result, for the main job's headless run.
void report(const char* step, bool ok) {
    std::printf("  %-70s %s\n", step, ok ? "ok" : "FAILED");
}

TEST(EndToEnd, RegisterLinkInstallAnswerAPkcs11ClientUninstallAndLeaveNoSecretBehind) {
    zentrak::testing::TempRoot root;
    zentrak::testing::FakeClockScope clock;  // the phones' authorisation is polled without waiting
    zentrak::testing::Sandbox sandbox;
    model::forgetServiceAddresses();
    const auto secrets = sandbox.credentials();
    QByteArray outputs;

    {
        test::ScreenHarness screens(nullptr);
        ASSERT_NE(screens.window, nullptr) << screens.warnings.join("\n").toStdString();
        DesktopModels& models = *screens.models;
        EXPECT_TRUE(screens.visible("registrationScreen"));

        // Registering this computer, as "Registrar Computador" and "Ver Certificados" do.
        QSignalSpy registered(models.installationModel.get(),
                              &InstallationModel::setupNewConfigurationFinished);
        models.installationModel->setupNewConfiguration();
        const bool computerRegistered = waitFor([&] { return registered.count() == 1; }) &&
                                        models.installationModel->getErrorServer().isEmpty();
        report("registering this computer", computerRegistered);
        ASSERT_TRUE(computerRegistered) << models.installationModel->getErrorServer().toStdString();
        models.installationModel->reloadConfig();
        EXPECT_TRUE(waitFor([&] { return screens.visible("certificateScreen"); }));
        EXPECT_FALSE(screens.visible("registrationScreen"));

        // Linking the phone: the hierarchy of its identity, the code typed, the phones listed, all asked.
        HierarchyListModel& hierarchies = *models.hierarchyListModel;
        ASSERT_TRUE(waitFor([&] { return hierarchies.rowCount() > 0; }));
        HierarchyItemModel* item = nullptr;
        for (int row = 0; row < hierarchies.rowCount() && !item; ++row) {
            HierarchyItemModel* candidate = hierarchies.at(static_cast<uint>(row));
            if (candidate && candidate->code().toStdString() == secrets.at("phone.identityType"))
                item = candidate;
        }
        ASSERT_NE(item, nullptr);
        item->setIdentityCode1(QString::fromStdString(secrets.at("phone.identityCode")));
        ASSERT_TRUE(item->isValidIdentity()) << item->resultMask().toStdString();
        QSignalSpy listed(models.registrationModel.get(), &RegistrationModel::requestRegistrationFinished);
        models.registrationModel->setHierarchyItemModel(item);
        models.registrationModel->requestRegistration();
        ASSERT_TRUE(waitFor([&] { return listed.count() == 1; }));
        ASSERT_TRUE(models.registrationModel->errorMessage().isEmpty())
            << models.registrationModel->errorMessage().toStdString();
        ASSERT_EQ(models.foundDevicesModel->rowCount(), 1);
        QSignalSpy refreshed(models.certificatesTableModel.get(),
                             &CertificatesTableModel::reloadingCertificatesFinished);
        models.foundDevicesModel->registerWithDevices();
        const bool phoneLinked =
            waitFor([&] { return refreshed.count() >= 1; }) && models.certificatesTableModel->rowCount() == 1;
        report("linking the phone (the phone approves)", phoneLinked);
        ASSERT_TRUE(phoneLinked) << models.foundDevicesModel->errorMessage().toStdString();

        // Linking the Lumora account.
        LumoraRegistration& lumora = *models.lumoraRegistration;
        lumora.setEmail(QString::fromStdString(secrets.at("lumora.email")));
        lumora.setOrganizationSubdomain(QString::fromStdString(secrets.at("lumora.organization")));
        lumora.setPassword(QString::fromStdString(secrets.at("lumora.password")));
        const int refreshesBefore = refreshed.count();
        lumora.registerUserAtLumora();
        ASSERT_TRUE(waitFor([&] { return refreshed.count() > refreshesBefore; }))
            << lumora.errorMessage().toStdString();
        EXPECT_FALSE(lumora.hasError()) << lumora.errorMessage().toStdString();
        lumora.cleanModel();
        report("linking the Lumora account", models.certificatesTableModel->rowCount() == 2);
        EXPECT_EQ(models.certificatesTableModel->rowCount(), 2);

        // The table with a phone and a wallet, once the adding flow has slid away.
        if (QQuickItem* adding = screens.item("addingFrame")) adding->setProperty("state", "off");
        test::settle();
        screens.screenshot("certificates");
        EXPECT_FALSE(models.verificationConnectionServer->isOffLine());
        EXPECT_TRUE(screens.warnings.isEmpty()) << screens.warnings.join("\n").toStdString();
    }

    // "/i" refreshes; the store holds both certificates linked to the provider.
    const ProgramRun refresh = runProgram(ZENTRAK_PROGRAM, {"/i"});
    outputs += refresh.output;
    EXPECT_EQ(refresh.exitCode, 0) << refresh.output.toStdString();
    EXPECT_EQ(test::linkedCertificates().size(), 2u);
    report("\"zentrak /i\": two certificates in \"MY\" linked to the provider",
           refresh.exitCode == 0 && test::linkedCertificates().size() == 2);

    // A PKCS#11 client loads the provider, finds its slot and signs with each key; the Lumora key's PIN
    // and one-time password are typed into the provider's dialog by the scripted dialog host.
    const ProgramRun slotList =
        runProgram("pkcs11-tool", {"--module", ZENTRAK_PROVIDER_LIBRARY, "--list-slots"}, true);
    outputs += slotList.output;
    EXPECT_EQ(slotList.exitCode, 0) << slotList.output.toStdString();
    EXPECT_TRUE(slotList.output.contains("Slot")) << slotList.output.toStdString();
    report("pkcs11-tool loads the provider and lists its slot",
           slotList.exitCode == 0 && slotList.output.contains("Slot"));
    const std::map<model::KeyGroupType, std::string> keys = keyIdsByGroup();
    ASSERT_EQ(keys.size(), 2u);
    QTemporaryDir signatures;  // outside the root, whose files are searched for secrets below
    ASSERT_TRUE(signatures.isValid());
    {
        zentrak::testing::ScriptedDialogHost dialogs("dialog 9\ntype 1002 " + secrets.at("lumora.pin") +
                                                     "\ntype 1003 " + secrets.at("lumora.otp") +
                                                     "\npress ok\n");
        const std::pair<model::KeyGroupType, const char*> signers[] = {
            {model::KeyGroupType::SMARTPHONE, "pkcs11-tool signs with the phone key; openssl verifies"},
            {model::KeyGroupType::CLOUD,
             "pkcs11-tool signs with the Lumora key (PIN and OTP typed); verified"}};
        for (const auto& [group, step] : signers) {
            const SignatureCheck check = signAndVerify(keys.at(group), signatures.path().toStdString());
            outputs += check.output;
            EXPECT_TRUE(check.verified) << check.output.toStdString();
            report(step, check.verified);
        }
        EXPECT_EQ(dialogs.logLines("dialog 9 ").size(), 1u) << "the phone key never prompts";
        EXPECT_EQ(dialogs.logLines("end 1").size(), 1u);
    }

    // "/u" removes them again.
    const ProgramRun uninstall = runProgram(ZENTRAK_PROGRAM, {"/u"});
    outputs += uninstall.output;
    EXPECT_EQ(uninstall.exitCode, 0) << uninstall.output.toStdString();
    EXPECT_TRUE(uninstall.output.isEmpty()) << uninstall.output.toStdString();
    EXPECT_TRUE(test::linkedCertificates().empty());
    report("\"zentrak /u\": the certificates are removed",
           uninstall.exitCode == 0 && test::linkedCertificates().empty());

    // No password, PIN, one-time password, Lumora login or session token anywhere.
    std::vector<std::string> hidden{secrets.at("lumora.password"), secrets.at("lumora.pin"),
                                    secrets.at("lumora.otp")};
    for (const auto& call : sandbox.lumora().calls()) {
        const std::string bearer = "Bearer ";
        if (call.authorization.rfind(bearer, 0) == 0)
            hidden.push_back(call.authorization.substr(bearer.size()));
    }
    ASSERT_GT(hidden.size(), 3u);  // at least one login token
    const size_t loginTokens = hidden.size();
    for (const auto& session : sandbox.lumora().sessions()) hidden.push_back(session.token);
    ASSERT_GT(hidden.size(), loginTokens);  // the signing session's token
    bool noSecret = true;
    for (const std::string& secret : hidden) {
        ASSERT_FALSE(secret.empty());
        const QByteArray text = QByteArray::fromStdString(secret);
        const QStringList files = filesHolding(QString::fromStdString(root.path()), text,
                                               QString::fromStdString(sandbox.credentialsPath()));
        EXPECT_EQ(files, QStringList());
        EXPECT_FALSE(outputs.contains(text));
        noSecret = noSecret && files.isEmpty() && !outputs.contains(text);
    }
    report("no password, PIN, one-time password or token in the root or the output", noSecret);
    model::forgetServiceAddresses();
}

}  // namespace
}  // namespace zentrak::app
