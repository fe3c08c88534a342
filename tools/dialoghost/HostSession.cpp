/*
 * Runs the dialog host's side of the session. A QSocketNotifier wakes readAvailable whenever the
 * inherited descriptor has data, the bytes go into a frame reader, and each complete frame is
 * decoded and handled in order. handle creates and updates one DialogWindow, opens message boxes
 * and captures images. User actions come back through report and the message box callback, each
 * written as an encoded frame to the same descriptor. Frames and decoded messages are wiped after
 * use. A failed write, end of input, protocol error or End message exits the process at once.
 */
#include "HostSession.h"

#include <unistd.h>

#include <QBuffer>
#include <QMessageBox>
#include <QPixmap>
#include <QSocketNotifier>
#include <cerrno>
#include <cstdlib>

#include "platform/winuser.h"
#include "platform/wipe.h"

namespace zentrak::dialoghost {

namespace dp = platform::dialogprotocol;

namespace {

// _Exit ends the process without running static destructors or atexit handlers.
[[noreturn]] void leave() {
    std::_Exit(0);
}

QString toQString(const std::u16string& text) {
    return QString::fromUtf16(text.data(), static_cast<int>(text.size()));
}

QMessageBox::Icon iconOf(uint32_t type) {
    switch (type & MB_ICONMASK) {
        case MB_ICONERROR:
            return QMessageBox::Critical;
        case MB_ICONQUESTION:
            return QMessageBox::Question;
        case MB_ICONWARNING:
            return QMessageBox::Warning;
        case MB_ICONINFORMATION:
            return QMessageBox::Information;
        default:
            return QMessageBox::NoIcon;
    }
}

}  // namespace

HostSession::HostSession()
    : notifier_(std::make_unique<QSocketNotifier>(dp::kHostFd, QSocketNotifier::Read)) {
    // The notifier is owned by the session, so the captured this outlives every activation.
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { readAvailable(); });
}

HostSession::~HostSession() = default;

// The frame is wiped before the result is checked, so it is cleared even on the path that exits.
void HostSession::send(const dp::Message& message) {
    auto frame = dp::encode(message);
    const bool sent = dp::writeFrame(dp::kHostFd, frame);
    platform::wipe(frame);
    if (!sent) leave();
}

void HostSession::readAvailable() {
    uint8_t chunk[16384];
    const ssize_t n = ::read(dp::kHostFd, chunk, sizeof chunk);
    // Nothing to read right now; the notifier fires again when data arrives.
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
    if (n <= 0) leave();  // the layer is gone
    // The chunk is wiped once its bytes have been copied into the frame reader.
    frames_.append(chunk, static_cast<size_t>(n));
    platform::wipeMemory(chunk, static_cast<size_t>(n));
    try {
        // A read may hold several frames or only part of one. next returns only complete payloads
        // and keeps the rest for the next notification.
        while (auto payload = frames_.next()) {
            dp::Message message = dp::decode(payload->data(), payload->size());
            platform::wipe(*payload);
            handle(message);
            message.wipe();
        }
    } catch (const dp::ProtocolError&) {
        leave();
    }
}

void HostSession::handle(dp::Message& message) {
    switch (message.type) {
        case dp::MessageType::Create:
            // A second Create destroys the previous window along with its callbacks.
            window_ = std::make_unique<DialogWindow>(message.dialog, message.bitmaps);
            window_->onCommand = [this](int id) { report(dp::MessageType::Command, id); };
            window_->onCloseBox = [this] { report(dp::MessageType::CloseBox, 0); };
            break;
        case dp::MessageType::Show:
            if (window_) window_->showCentred();
            break;
        case dp::MessageType::SetText:
            if (window_) window_->setItemText(message.controlId, toQString(message.text));
            break;
        case dp::MessageType::MessageBox:
            showMessageBox(message);
            break;
        case dp::MessageType::Capture:
            capture(message.sequence);
            break;
        // leave never returns, so this case cannot run into default.
        case dp::MessageType::End:
            leave();
        default:
            break;
    }
}

void HostSession::report(dp::MessageType type, int controlId) {
    dp::Message event;
    event.type = type;
    event.controlId = controlId;
    // Every report carries the current text of all edits.
    if (window_) event.edits = window_->editTexts();
    send(event);
    event.wipe();
}

void HostSession::showMessageBox(const dp::Message& message) {
    // Only MB_OKCANCEL adds a Cancel button; every other type shows just OK.
    const bool withCancel = (message.boxType & MB_TYPEMASK) == MB_OKCANCEL;
    auto* box =
        new QMessageBox(iconOf(message.boxType), toQString(message.caption), toQString(message.text),
                        withCancel ? QMessageBox::Ok | QMessageBox::Cancel : QMessageBox::Ok, window_.get());
    box->setTextFormat(Qt::PlainText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // Window-modal only over an existing dialog window; with none, the box has no parent.
    if (window_) box->setWindowModality(Qt::WindowModal);
    const uint32_t sequence = message.sequence;
    QObject::connect(box, &QMessageBox::finished, [box, sequence, withCancel] {
        const auto pressed = box->standardButton(box->clickedButton());
        dp::Message answer;
        answer.type = dp::MessageType::MessageBoxResult;
        answer.sequence = sequence;
        // Ok maps to IDOK. Cancel, or any other close of an OK/Cancel box, maps to IDCANCEL. An
        // OK-only box closed without a button maps to IDOK.
        answer.result = pressed == QMessageBox::Ok                     ? IDOK
                        : pressed == QMessageBox::Cancel || withCancel ? IDCANCEL
                                                                       : IDOK;
        send(answer);
    });
    // open returns at once, so frames keep being read while the box is showing.
    box->open();
}

void HostSession::capture(uint32_t sequence) {
    dp::Message image;
    image.type = dp::MessageType::Image;
    image.sequence = sequence;
    // Without a window, an Image with empty bytes is still sent, so every Capture gets an answer
    // with its sequence.
    if (window_) {
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        window_->grab().save(&buffer, "PNG");
        image.bytes.assign(png.begin(), png.end());
    }
    send(image);
}

}  // namespace zentrak::dialoghost
