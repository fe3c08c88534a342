#pragma once
// The program's entry: the first argument selects one of four operations that run without a window,
// anything else starts the GUI.
#include <functional>
#include <iosfwd>

namespace zentrak::app {

enum class CommandLineSwitch {
    None,       // start the GUI
    Uninstall,  // "/u": remove the installed certificates
    Refresh,    // "/i": refresh the certificates
    Reset,      // "/r": reset the synchronisation state
    Migrate,    // "/m": carry over the former product's configuration
};

// The switch named by the first argument (argv[1]): exactly "/u", "/i", "/r" or "/m"; later arguments
// are ignored.
CommandLineSwitch commandLineSwitch(int argc, const char* const* argv);

// Runs the operation of a switch other than None. Returns 0 when it succeeded; a failure writes one
// line to errors and returns 1.
int runSwitch(CommandLineSwitch which, std::ostream& errors);

using GuiStart = std::function<int(int argc, char** argv)>;

// main(): the switch's operation, or the GUI with the same arguments.
int dispatchCommandLine(int argc, char** argv, const GuiStart& runGui, std::ostream& errors);

}  // namespace zentrak::app
