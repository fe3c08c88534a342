/*
 * Maps the first argument to a switch and runs that switch's operation without a window, or passes
 * every argument to the GUI start. switchText is the one table of switch spellings: it is used
 * both to recognise an argument and to prefix error lines. runSwitch turns any exception into one
 * line on errors and exit code 1.
 */
#include "zentrak/app/CommandLine.h"

#include <cstring>
#include <exception>
#include <ostream>

#include "zentrak/app/UninstallCertificates.h"
#include "zentrak/model/IdentityFile.h"
#include "zentrak/model/LegacyMigration.h"

namespace zentrak::app {
namespace {

// None has no spelling and yields an empty string; commandLineSwitch never compares against it,
// because it tries only the four real switches.
const char* switchText(CommandLineSwitch which) {
    switch (which) {
        case CommandLineSwitch::Uninstall:
            return "/u";
        case CommandLineSwitch::Refresh:
            return "/i";
        case CommandLineSwitch::Reset:
            return "/r";
        case CommandLineSwitch::Migrate:
            return "/m";
        case CommandLineSwitch::None:
            break;
    }
    return "";
}

void refreshCertificates() {
    // With no installation, these operations succeed without doing anything.
    if (!model::hasInstallation()) return;
    const auto identity = model::loadIdentity();
    identity->refreshCertificates();  // the outcome is not reported
}

void resetSyncState() {
    if (!model::hasInstallation()) return;
    const auto identity = model::loadIdentity();
    if (identity) identity->resetSyncState();
}

void migrate() {
    if (model::needsLegacyMigration()) model::migrateLegacyConfiguration();
}

}  // namespace

CommandLineSwitch commandLineSwitch(int argc, const char* const* argv) {
    // Matching is exact and case-sensitive, so "/U" or "/u2" starts the GUI.
    if (argc < 2 || argv[1] == nullptr) return CommandLineSwitch::None;
    for (CommandLineSwitch which : {CommandLineSwitch::Uninstall, CommandLineSwitch::Refresh,
                                    CommandLineSwitch::Reset, CommandLineSwitch::Migrate}) {
        if (std::strcmp(argv[1], switchText(which)) == 0) return which;
    }
    return CommandLineSwitch::None;
}

int runSwitch(CommandLineSwitch which, std::ostream& errors) {
    const char* name = switchText(which);
    try {
        switch (which) {
            case CommandLineSwitch::Uninstall: {
                const UninstallResult result = uninstallCertificates();
                if (result.failed == 0) return 0;
                // Two failures print "zentrak /u: 2 certificate(s) not removed: " followed by the
                // first failure's message.
                errors << "zentrak " << name << ": " << result.failed
                       << " certificate(s) not removed: " << result.firstFailure << std::endl;
                return 1;
            }
            case CommandLineSwitch::Refresh:
                // Refresh, Reset and Migrate report success whenever no exception escapes.
                refreshCertificates();
                return 0;
            case CommandLineSwitch::Reset:
                resetSyncState();
                return 0;
            case CommandLineSwitch::Migrate:
                migrate();
                return 0;
            case CommandLineSwitch::None:
                break;
        }
    } catch (const std::exception& error) {
        errors << "zentrak " << name << ": " << error.what() << std::endl;
        return 1;
    } catch (...) {
        errors << "zentrak " << name << ": unexpected failure" << std::endl;
        return 1;
    }
    // Only None gets here, since it has no operation.
    return 1;
}

int dispatchCommandLine(int argc, char** argv, const GuiStart& runGui, std::ostream& errors) {
    const CommandLineSwitch which = commandLineSwitch(argc, argv);
    // The GUI receives the original argc and argv unchanged.
    if (which == CommandLineSwitch::None) return runGui(argc, argv);
    return runSwitch(which, errors);
}

}  // namespace zentrak::app
