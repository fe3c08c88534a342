// zentrak_sandbox: runs the fake Tarvium desktop service and the fake Lumora services on loopback in
// one ZENTRAK_ROOT until it is interrupted (see Sandbox.h).
#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>

#include "platform/files.h"
#include "zentrak/testing/Sandbox.h"

namespace {

void usage(std::ostream& out) {
    out << "usage: zentrak_sandbox [--root FOLDER]\n"
           "Starts the fake Tarvium desktop service and the fake Lumora services on loopback with a\n"
           "ready-made phone, Lumora user and wallet. In FOLDER (default: $ZENTRAK_ROOT) it writes the\n"
           "settings file that points at them, trusts their test CA and writes the demo credentials.\n"
           "Runs until interrupted (Ctrl-C, SIGTERM).\n";
}

}  // namespace

int main(int argc, char** argv) {
    std::string root;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--root" && i + 1 < argc) {
            root = argv[++i];
        } else if (argument == "--help" || argument == "-h") {
            usage(std::cout);
            return 0;
        } else {
            usage(std::cerr);
            return 2;
        }
    }
    if (root.empty()) {
        const char* environment = std::getenv("ZENTRAK_ROOT");
        if (environment) root = environment;
    }
    if (root.empty()) {
        std::cerr << "zentrak_sandbox: give --root FOLDER or set ZENTRAK_ROOT\n";
        return 2;
    }

    try {
        root = std::filesystem::absolute(root).lexically_normal().string();
        while (root.size() > 1 && root.back() == '/') root.pop_back();
        platform::makeFolders(root, 0700);
        ::setenv("ZENTRAK_ROOT", root.c_str(), 1);

        // The stopping signals are taken by sigwait below; the server threads inherit the blocked mask.
        // A shell starts background commands with SIGINT ignored, which would discard it.
        sigset_t stop;
        sigemptyset(&stop);
        for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
            ::signal(signal, SIG_DFL);
            sigaddset(&stop, signal);
        }
        ::signal(SIGPIPE, SIG_IGN);  // a client that goes away mid-answer
        pthread_sigmask(SIG_BLOCK, &stop, nullptr);

        zentrak::testing::Sandbox sandbox;
        std::cout << "Zentrak sandbox\n"
                  << sandbox.summary() << "use it with:              export ZENTRAK_ROOT=" << sandbox.root()
                  << "\n"
                  << "Sandbox ready; Ctrl-C stops it." << std::endl;
        int received = 0;
        sigwait(&stop, &received);
        std::cout << "Sandbox stopped." << std::endl;
    } catch (const std::exception& error) {
        std::cerr << "zentrak_sandbox: " << error.what() << "\n";
        return 1;
    }
    return 0;
}
