/*
 * Tests the command-line dispatch: which first argument selects a switch, that anything else
 * reaches the GUI start unchanged, and how the /i, /r, /u and /m switches behave with no
 * installation, with a broken identity file, and with an identity linked on the sandbox. Each test
 * works in a temporary root, and service addresses are forgotten before and after so a cached
 * address cannot pass from one test to the next. The user's store is checked directly through
 * linkedCertificates.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "LinkedCertificates.h"
#include "platform/windows.h"
#include "varn/signer/Certificate.h"
#include "varn/signer/SystemRepository.h"
#include "zentrak/app/CommandLine.h"
#include "zentrak/model/IdentityFile.h"
#include "zentrak/model/IdentityOperations.h"
#include "zentrak/model/LumoraClient.h"
#include "zentrak/model/Paths.h"
#include "zentrak/model/ServiceAddresses.h"
#include "zentrak/model/SystemStoreSync.h"
#include "zentrak/model/Text.h"
#include "zentrak/testing/FakeClock.h"
#include "zentrak/testing/FakeTarvium.h"
#include "zentrak/testing/Sandbox.h"
#include "zentrak/testing/TempRoot.h"

namespace zentrak::app {
namespace {

using model::toNarrow;
using model::toWide;

// Runs main()'s dispatch with the given arguments; the GUI start only counts its calls.
struct Dispatch {
    // Prepends the program name as argv[0], as a real process would, and keeps the strings in
    // stored so the char pointers given to dispatchCommandLine stay valid; argv ends with a null
    // entry, as main's does.
    explicit Dispatch(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), "zentrak");
        stored = std::move(arguments);
        std::vector<char*> argv;
        for (std::string& argument : stored) argv.push_back(argument.data());
        argv.push_back(nullptr);
        exitCode = dispatchCommandLine(
            static_cast<int>(stored.size()), argv.data(),
            [this](int argc, char** guiArgv) {
                ++guiStarts;
                for (int i = 0; i < argc; ++i) guiArguments.emplace_back(guiArgv[i]);
                return 7;
            },
            errors);
    }
    std::vector<std::string> stored;
    std::ostringstream errors;
    int exitCode = -1;
    int guiStarts = 0;
    std::vector<std::string> guiArguments;
};

TEST(CommandLine, OnlyTheExactLowerCaseSwitchesInTheFirstArgumentRunWithoutAWindow) {
    struct Case {
        std::vector<std::string> arguments;
        CommandLineSwitch expected;
    };
    // Only the first argument counts, exactly and case-sensitively: {"/u", "extra"} is Uninstall,
    // but {"extra", "/u"}, "/U", "-u", "/ux" and a lone "/" are None.
    const std::vector<Case> cases{
        {{}, CommandLineSwitch::None},        {{"/u"}, CommandLineSwitch::Uninstall},
        {{"/i"}, CommandLineSwitch::Refresh}, {{"/r"}, CommandLineSwitch::Reset},
        {{"/m"}, CommandLineSwitch::Migrate}, {{"/u", "extra"}, CommandLineSwitch::Uninstall},
        {{"/U"}, CommandLineSwitch::None},    {{"-u"}, CommandLineSwitch::None},
        {{"/ux"}, CommandLineSwitch::None},   {{"/"}, CommandLineSwitch::None},
        {{""}, CommandLineSwitch::None},      {{"extra", "/u"}, CommandLineSwitch::None},
    };
    for (const Case& test : cases) {
        // With the program name first, the first user argument is argv[1]; an empty case gives
        // argc 1.
        std::vector<const char*> argv{"zentrak"};
        for (const std::string& argument : test.arguments) argv.push_back(argument.c_str());
        EXPECT_EQ(commandLineSwitch(static_cast<int>(argv.size()), argv.data()), test.expected)
            << (test.arguments.empty() ? "(none)" : test.arguments[0]);
    }
}

TEST(CommandLine, AnythingButASwitchStartsTheGuiWithTheSameArguments) {
    for (const std::vector<std::string>& arguments :
         std::vector<std::vector<std::string>>{{}, {"/U"}, {"-u"}, {"/ux", "b"}}) {
        Dispatch run(arguments);
        EXPECT_EQ(run.guiStarts, 1);
        EXPECT_EQ(run.exitCode, 7);
        // The GUI receives argv unchanged, program name included, which is why there is one entry
        // more than in arguments and index 0 is skipped below.
        ASSERT_EQ(run.guiArguments.size(), arguments.size() + 1);
        for (size_t i = 0; i < arguments.size(); ++i) EXPECT_EQ(run.guiArguments[i + 1], arguments[i]);
    }
}

TEST(CommandLine, SwitchesWithoutAnInstallationDoNothingAndSendNoRequest) {
    zentrak::testing::TempRoot root;
    zentrak::testing::FakeTarvium tarvium;
    // Writes the fake server's settings as the configuration but no identity file, so every switch
    // should end with 0 and no message.
    zentrak::testing::writeTextFile(model::applicationConfigPath(), tarvium.settingsText());
    model::forgetServiceAddresses();
    // "/u extra" is split into two words below, which checks that a trailing argument does not
    // change the outcome.
    for (const char* which : {"/i", "/r", "/u", "/u extra", "/m"}) {
        std::vector<std::string> arguments;
        std::istringstream words(which);
        for (std::string word; words >> word;) arguments.push_back(word);
        Dispatch run(arguments);
        EXPECT_EQ(run.exitCode, 0) << which;
        EXPECT_EQ(run.guiStarts, 0) << which;
        EXPECT_EQ(run.errors.str(), "") << which;
    }
    // No switch may contact the server or create an identity file when nothing is installed.
    EXPECT_TRUE(tarvium.calls().empty());
    EXPECT_FALSE(model::identityFileExists());
    model::forgetServiceAddresses();
}

TEST(CommandLine, AFailingSwitchEndsNonZeroWithOneLineOnStandardError) {
    zentrak::testing::TempRoot root;
    zentrak::testing::FakeTarvium tarvium;
    zentrak::testing::writeTextFile(model::applicationConfigPath(), tarvium.settingsText());
    // A truncated XML identity makes loading fail, so each switch must report exactly one error
    // line.
    zentrak::testing::writeTextFile(model::identityFilePath(), "<Zentrak><broken");
    model::forgetServiceAddresses();
    for (const char* which : {"/i", "/r", "/u"}) {
        Dispatch run({which});
        EXPECT_EQ(run.exitCode, 1) << which;
        const std::string text = run.errors.str();
        ASSERT_FALSE(text.empty()) << which;
        // The first newline is the last character, so the message is a single line.
        EXPECT_EQ(text.find('\n'), text.size() - 1) << text;
        // The line must start with the program and switch, for example "zentrak /u: ".
        EXPECT_EQ(text.rfind(std::string("zentrak ") + which + ": ", 0), 0u) << text;
    }
    model::forgetServiceAddresses();
}

// Reads the whole file as bytes; a file that cannot be opened yields an empty string.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A computer registered at the sandbox with its phone and its Lumora account linked.
class LinkedIdentity : public ::testing::Test {
protected:
    void SetUp() override {
        model::forgetServiceAddresses();
        std::map<std::string, std::string> secrets;
        // Credential lines have the form "key = value"; lines without " = " are skipped, and a
        // later duplicate key overwrites the earlier one.
        std::istringstream lines(readFile(sandbox.credentialsPath()));
        for (std::string line; std::getline(lines, line);) {
            const size_t equals = line.find(" = ");
            if (equals != std::string::npos) secrets[line.substr(0, equals)] = line.substr(equals + 3);
        }
        // Registers this computer, has the sandbox link the phone to its installation code, then
        // registers the Lumora account; a failed ASSERT here stops SetUp and the test body does
        // not run.
        model::CreateInstallationResult created =
            model::createPavistoInstallation(model::DesktopInfo{u"ESTACAO-01", u"Debian", u"ana", u"local"});
        ASSERT_TRUE(created.identity) << created.message;
        sandbox.tarvium().linkPhone(toNarrow(created.identity->activePavistoInstallation().InstallationCode),
                                    sandbox.phone().deviceCode);
        const model::OperationResult account =
            created.identity->registerLumoraInstallation(model::LumoraCredentials{
                toWide(secrets.at("lumora.email")), toWide(secrets.at("lumora.organization")),
                toWide(secrets.at("lumora.password"))});
        ASSERT_TRUE(account.succeeded()) << account.message;
    }
    void TearDown() override { model::forgetServiceAddresses(); }

    // Members are built in this order, temporary root first and sandbox last, and are destroyed in
    // reverse.
    zentrak::testing::TempRoot root;
    zentrak::testing::FakeClockScope clock;
    zentrak::testing::Sandbox sandbox;
};

TEST_F(LinkedIdentity, RefreshInstallsTheCertificatesAndUninstallRemovesThemLeavingTheIdentityFile) {
    EXPECT_TRUE(test::linkedCertificates().empty());
    Dispatch refresh({"/i"});
    EXPECT_EQ(refresh.exitCode, 0);
    EXPECT_EQ(test::linkedCertificates().size(), 2u);  // the phone's key and the wallet's key

    // The identity file is saved first to prove that /u removes only certificates from the store
    // and leaves the file byte for byte.
    const std::string identityFile = readFile(model::identityFilePath());
    Dispatch uninstall({"/u", "extra"});
    EXPECT_EQ(uninstall.exitCode, 0);
    EXPECT_EQ(uninstall.errors.str(), "");
    EXPECT_EQ(uninstall.guiStarts, 0);
    EXPECT_TRUE(test::linkedCertificates().empty());
    EXPECT_EQ(readFile(model::identityFilePath()), identityFile);

    // /r must still succeed after the certificates are gone.
    Dispatch reset({"/r"});
    EXPECT_EQ(reset.exitCode, 0);
}

TEST_F(LinkedIdentity, UninstallGoesOnPastACertificateNoStoreHoldsAndEndsNonZero) {
    ASSERT_EQ(Dispatch({"/i"}).exitCode, 0);
    const auto identity = model::loadIdentity();
    const auto references = identity->keyReferences();
    ASSERT_EQ(references.size(), 2u);
    // The first one (the phone's) is gone already.
    varn::signer::SystemRepository().removeCertificate(references[0]->Certificate);
    ASSERT_EQ(test::linkedCertificates().size(), 1u);

    Dispatch uninstall({"/u"});
    EXPECT_EQ(uninstall.exitCode, 1);
    const std::string text = uninstall.errors.str();
    // One failure is counted, so the message begins with "1 certificate(s) not removed: " followed
    // by more text on the same line.
    EXPECT_EQ(text.rfind("zentrak /u: 1 certificate(s) not removed: ", 0), 0u) << text;
    EXPECT_EQ(text.find('\n'), text.size() - 1) << text;
    EXPECT_TRUE(test::linkedCertificates().empty());  // the wallet's certificate after it went too
}

}  // namespace
}  // namespace zentrak::app
