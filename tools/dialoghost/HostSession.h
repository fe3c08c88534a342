#pragma once
// The host's side of the dialog host protocol: reads the layer's messages as they arrive on the
// inherited descriptor, draws what they ask for and reports what the user does. The process leaves
// when told to end or when the layer's end of the socket closes.
#include <QObject>
#include <memory>

#include "DialogWindow.h"
#include "platform/dialogprotocol.h"

class QSocketNotifier;

namespace zentrak::dialoghost {

class HostSession {
public:
    HostSession();
    ~HostSession();

    static void send(const platform::dialogprotocol::Message& message);

private:
    void readAvailable();
    void handle(platform::dialogprotocol::Message& message);
    void report(platform::dialogprotocol::MessageType type, int controlId);
    void showMessageBox(const platform::dialogprotocol::Message& message);
    void capture(uint32_t sequence);

    platform::dialogprotocol::FrameReader frames_;
    std::unique_ptr<QSocketNotifier> notifier_;
    std::unique_ptr<DialogWindow> window_;
};

}  // namespace zentrak::dialoghost
