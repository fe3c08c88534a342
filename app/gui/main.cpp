// zentrak: the desktop program.
#include <iostream>

#include "zentrak/app/CommandLine.h"
#include "zentrak/app/GuiStart.h"

// A recognised switch runs without a window; anything else starts the GUI with the same arguments.
int main(int argc, char** argv) {
    return zentrak::app::dispatchCommandLine(
        argc, argv, [](int guiArgc, char** guiArgv) { return zentrak::app::runGui(guiArgc, guiArgv); },
        std::cerr);
}
