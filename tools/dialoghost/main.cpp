// zentrak-dialog-host: draws the dialogs of the platform layer (one process per dialog). It is started
// by the layer with its end of a socket pair as descriptor 3 and speaks the dialog host protocol there
// (platform/README.md). Without a display it says so and leaves.
#include <fcntl.h>

#include <QApplication>
#include <cstdlib>

#include "HostSession.h"

namespace dp = platform::dialogprotocol;

int main(int argc, char** argv) {
    if (::fcntl(dp::kHostFd, F_GETFD) < 0) return 2;
    // The layer's end is never inherited by programs this one might start.
    ::fcntl(dp::kHostFd, F_SETFD, FD_CLOEXEC);

    dp::Message hello;
    hello.type = dp::MessageType::Hello;
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if (!(x11 && *x11) && !(wayland && *wayland)) {
        hello.status = dp::HelloStatus::NoDisplay;
        zentrak::dialoghost::HostSession::send(hello);
        return 0;
    }
    QApplication application(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    zentrak::dialoghost::HostSession session;
    zentrak::dialoghost::HostSession::send(hello);
    return application.exec();
}
