// zentrak-scripted-dialog-host: a dialog host for tests. It speaks the dialog host protocol on its
// inherited descriptor, shows nothing, needs no display, acts as the script file named by
// ZENTRAK_DIALOG_SCRIPT says and records what it was shown in the file named by ZENTRAK_DIALOG_LOG.
// The script and its log are described in zentrak/testing/ScriptedDialogHost.h.
#include <fcntl.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/dialogprotocol.h"
#include "platform/files.h"
#include "platform/text.h"
#include "platform/winuser.h"

namespace dp = platform::dialogprotocol;

namespace {

// How long the host waits for the layer before it gives up (a test that went wrong, not a timing).
constexpr int kPatienceMs = 60000;

// Where record appends lines, taken from ZENTRAK_DIALOG_LOG. When it is empty, nothing is logged.
std::string logPath;
// The FIFO that releases a hold: the script's path and ".release".
std::string releasePath;

// Opens, appends and closes for each line, so every line is already written when leave ends the
// process without cleanup. O_APPEND places each write at the current end of the log. A failure to
// open or write is ignored.
void record(const std::string& line) {
    if (logPath.empty()) return;
    const int fd = ::open(logPath.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return;
    const std::string text = line + "\n";
    [[maybe_unused]] const ssize_t written = ::write(fd, text.data(), text.size());
    ::close(fd);
}

// Converts to UTF-8 and writes each newline as the two characters "\n", so one record stays on one
// log line. Quotes inside the text are not escaped.
std::string quoted(const std::u16string& text) {
    std::string out = "\"";
    for (char c : platform::utf16ToUtf8(text)) {
        if (c == '\n') {
            out += "\\n";
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// Lower-case hexadecimal with a "0x" prefix: 255 gives "0xff".
std::string hex(uint32_t value) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "0x%x", value);
    return buffer;
}

// _Exit skips destructors, atexit handlers and stdio flushing. Anything that must outlive the
// process has to be written with write first.
[[noreturn]] void leave(int code) {
    std::_Exit(code);
}

// Logs the reason as an "error" line and exits with status 1.
[[noreturn]] void scriptError(const std::string& what) {
    record("error " + what);
    leave(1);
}

// The next unclaimed segment of the script (a "dialog", "messagebox" or "no-display" line and the step
// lines after it), claimed under a lock so that hosts started one after another take them in order.
std::vector<std::string> claimSegment(const std::string& scriptPath) {
    // The lock is held for the whole function, so reading the position, parsing the script and
    // advancing the position happen as one step.
    platform::FileLock lock(scriptPath + ".lock");
    const std::string positionPath = scriptPath + ".position";
    const auto position = platform::readFile(positionPath);
    // A missing or empty position file means no segment has been claimed yet. For example, with
    // three segments and position "1", the second segment is returned and "2" is written.
    const size_t claimed = position && !position->empty() ? std::stoul(*position) : 0;
    const auto script = platform::readFile(scriptPath);
    if (!script) scriptError("no script " + scriptPath);
    std::vector<std::vector<std::string>> segments;
    std::istringstream lines(*script);
    for (std::string line; std::getline(lines, line);) {
        // Blank lines and lines starting with '#' are skipped.
        if (line.empty() || line[0] == '#') continue;
        const std::string word = line.substr(0, line.find(' '));
        // The first word of a line decides whether it starts a new segment; any other line is a
        // step of the current segment.
        if (word == "dialog" || word == "messagebox" || word == "no-display") segments.emplace_back();
        if (segments.empty()) scriptError("step before the first dialog: " + line);
        segments.back().push_back(line);
    }
    if (claimed >= segments.size()) scriptError("no script left for another dialog");
    // The position is replaced atomically, so a host reading it never sees a partial number.
    platform::writeFileAtomically(positionPath, std::to_string(claimed + 1));
    return segments[claimed];
}

class ScriptedHost {
public:
    // A failed write means the layer is gone. The host then leaves with status 0 instead of
    // reporting an error.
    void send(dp::Message message) {
        if (!dp::writeFrame(dp::kHostFd, dp::encode(message))) leave(0);
    }

    // Reads and records messages until one that until accepts; an End leaves.
    dp::Message readUntil(const std::function<bool(const dp::Message&)>& until,
                          const std::string& waitingFor) {
        // A message the predicate rejects is handed to handle, which records it and answers
        // message boxes and captures. recordMessage exits the process on End, so an End ends every
        // wait.
        for (;;) {
            std::optional<dp::Message> message;
            try {
                message = dp::readMessage(dp::kHostFd, frames_, kPatienceMs);
            } catch (const dp::ProtocolError& error) {
                scriptError(std::string("bad message: ") + error.what());
            }
            // No message means the wait for kPatienceMs ran out or the peer disconnected.
            if (!message) scriptError("timed out or disconnected waiting for " + waitingFor);
            if (until(*message)) {
                recordMessage(*message);
                return *message;
            }
            handle(*message);
        }
    }

    void runDialog(const std::vector<std::string>& segment) {
        // The text after the first space: either a dialog id or "any", which accepts every id.
        const std::string expected = segment[0].substr(segment[0].find(' ') + 1);
        size_t firstStep = 1;
        // A hold is honoured only as the line right after the dialog line, and it happens before
        // the first frame is read.
        if (segment.size() > 1 && segment[1] == "hold") {
            hold();
            ++firstStep;
        }
        const auto create = readUntil(is(dp::MessageType::Create), "the dialog");
        if (expected != "any" && expected != std::to_string(create.dialog.id)) {
            scriptError("expected dialog " + expected + ", got " + std::to_string(create.dialog.id));
        }
        for (const auto& item : create.dialog.items) {
            // Each edit control starts with empty text. This lets "type" reject unknown ids and
            // lets every command carry all edits.
            if (item.className == platform::kEditClass) edits_[item.id];
        }
        readUntil(is(dp::MessageType::Show), "the dialog to show");
        for (size_t i = firstStep; i < segment.size(); ++i) step(segment[i]);
        // The predicate never accepts, so the host keeps reading until End exits the process.
        readUntil([](const dp::Message&) { return false; }, "the end of the dialog");
    }

    void runMessageBox(const std::vector<std::string>& segment) {
        const auto box = readUntil(is(dp::MessageType::MessageBox), "the message box");
        // Only the exact line "messagebox cancel" answers IDCANCEL; every other form answers IDOK.
        answer(box, segment[0] == "messagebox cancel" ? IDCANCEL : IDOK);
        readUntil([](const dp::Message&) { return false; }, "the end");
    }

private:
    static std::function<bool(const dp::Message&)> is(dp::MessageType type) {
        return [type](const dp::Message& m) { return m.type == type; };
    }

    // The first word picks the action. For "type" and "wait-text", the text is the rest of the
    // line after a single separating space.
    void step(const std::string& line) {
        std::istringstream words(line);
        std::string verb;
        words >> verb;
        if (verb == "type") {
            int id = 0;
            words >> id;
            std::string text;
            if (words.peek() == ' ') words.get();
            std::getline(words, text);
            if (!edits_.count(id)) scriptError("no edit control " + std::to_string(id));
            edits_[id] = platform::utf8ToUtf16(text);
            // The log gives the number of UTF-16 units typed, not the text itself.
            record("type " + std::to_string(id) + " " + std::to_string(edits_[id].size()) + " characters");
        } else if (verb == "press") {
            std::string which;
            words >> which;
            // "ok" and "cancel" map to IDOK and IDCANCEL; anything else goes through atoi, so a
            // non-number gives 0.
            const int id = which == "ok" ? IDOK : which == "cancel" ? IDCANCEL : std::atoi(which.c_str());
            record("press " + std::to_string(id));
            command(dp::MessageType::Command, id);
        } else if (verb == "escape") {
            record("escape");
            command(dp::MessageType::Command, IDCANCEL);
        } else if (verb == "close") {
            record("close");
            command(dp::MessageType::CloseBox, 0);
        } else if (verb == "wait-text") {
            int id = 0;
            words >> id;
            std::string text;
            if (words.peek() == ' ') words.get();
            std::getline(words, text);
            const std::u16string wanted = platform::utf8ToUtf16(text);
            // Messages arriving before the matching SetText are handled and recorded as usual.
            readUntil(
                [&](const dp::Message& m) {
                    return m.type == dp::MessageType::SetText && m.controlId == id && m.text == wanted;
                },
                "text " + std::to_string(id) + " \"" + text + "\"");
        } else if (verb == "answer-messagebox") {
            std::string which;
            words >> which;
            const auto box = readUntil(is(dp::MessageType::MessageBox), "a message box");
            answer(box, which == "cancel" ? IDCANCEL : IDOK);
        } else if (verb == "hold") {
            scriptError("hold comes right after the dialog line");
        } else if (verb == "exit") {
            record("exit");
            leave(0);
        } else {
            scriptError("unknown step: " + line);
        }
    }

    // Reads nothing until released: the layer's first frame waits, partly sent, in the socket. The log
    // tells how much of it is queued when the hold starts and when it ends.
    void hold() {
        pollfd sent{dp::kHostFd, POLLIN, 0};
        while (::poll(&sent, 1, kPatienceMs) < 0 && errno == EINTR) {
        }
        uint8_t header[4];
        // MSG_PEEK reads the 4-byte length prefix without consuming it, so the frame stays queued
        // for the reader.
        if (!(sent.revents & POLLIN) || ::recv(dp::kHostFd, header, sizeof header, MSG_PEEK) != sizeof header)
            scriptError("nothing to hold");
        uint32_t length = 0;
        // The length is little-endian: header bytes 10 00 00 00 give 16, and the frame is logged
        // as 20 bytes including the prefix.
        for (int i = 0; i < 4; ++i) length |= static_cast<uint32_t>(header[i]) << (8 * i);
        const std::string frame = " of " + std::to_string(length + sizeof header) + " bytes";
        // Opened for reading and writing, so that it neither waits for a writer nor sees one leave.
        if (::mkfifo(releasePath.c_str(), 0600) != 0 && errno != EEXIST) scriptError("no " + releasePath);
        const int release = ::open(releasePath.c_str(), O_RDWR | O_CLOEXEC);
        if (release < 0) scriptError("cannot open " + releasePath);
        record("hold " + std::to_string(queued()) + frame);
        pollfd released{release, POLLIN, 0};
        while (::poll(&released, 1, kPatienceMs) < 0 && errno == EINTR) {
        }
        char byte;
        // Writing one byte to the FIFO releases the hold. A timeout or a failed read ends the host
        // with status 1.
        if (!(released.revents & POLLIN) || ::read(release, &byte, 1) != 1) scriptError("never released");
        ::close(release);
        record("release " + std::to_string(queued()) + frame);
    }

    // The bytes the layer has sent that this host has not read yet.
    static int queued() {
        // Stays -1 if the ioctl fails; otherwise it receives the number of unread bytes on the
        // socket.
        int bytes = -1;
        ::ioctl(dp::kHostFd, SIOCINQ, &bytes);
        return bytes;
    }

    void command(dp::MessageType type, int id) {
        dp::Message message;
        message.type = type;
        message.controlId = id;
        // Every edit text is sent with each command, in ascending control id order.
        for (const auto& [editId, text] : edits_) message.edits.emplace_back(editId, text);
        send(message);
    }

    void answer(const dp::Message& box, int result) {
        record("answer-messagebox " + std::to_string(result));
        dp::Message reply;
        reply.type = dp::MessageType::MessageBoxResult;
        // The reply echoes the box's sequence so the layer can match the answer to its question.
        reply.sequence = box.sequence;
        reply.result = result;
        send(reply);
    }

    // A message nobody waits for: recorded; a message box is answered OK, a capture gets no picture.
    void handle(const dp::Message& message) {
        recordMessage(message);
        if (message.type == dp::MessageType::MessageBox) {
            answer(message, IDOK);
        } else if (message.type == dp::MessageType::Capture) {
            // The Image reply carries only the matching sequence and no picture data.
            dp::Message image;
            image.type = dp::MessageType::Image;
            image.sequence = message.sequence;
            send(image);
        }
    }

    void recordMessage(const dp::Message& m) {
        switch (m.type) {
            case dp::MessageType::Create: {
                const auto& d = m.dialog;
                record("dialog " + std::to_string(d.id) + " " + quoted(d.caption) + " " +
                       std::to_string(d.cx) + "x" + std::to_string(d.cy) + " font " + quoted(d.fontName) +
                       " " + std::to_string(d.pointSize) + " weight " + std::to_string(d.weight));
                for (const auto& item : d.items) {
                    record("item " + std::to_string(item.id) + " " + platform::utf16ToUtf8(item.className) +
                           " " + quoted(item.text) + " " + std::to_string(item.x) + " " +
                           std::to_string(item.y) + " " + std::to_string(item.cx) + " " +
                           std::to_string(item.cy) + " style=" + hex(item.style));
                }
                for (const auto& bitmap : m.bitmaps) {
                    record("bitmap " + std::to_string(bitmap.id) + " " + std::to_string(bitmap.dib.size()) +
                           " bytes");
                }
                break;
            }
            case dp::MessageType::Show:
                record("show");
                break;
            case dp::MessageType::SetText:
                record("text " + std::to_string(m.controlId) + " " + quoted(m.text));
                break;
            case dp::MessageType::MessageBox:
                record("messagebox " + quoted(m.caption) + " " + quoted(m.text) + " type=" + hex(m.boxType));
                break;
            case dp::MessageType::Capture:
                record("capture");
                break;
            // leave does not return, so no break is needed here.
            case dp::MessageType::End:
                record("end " + std::to_string(m.result));
                leave(0);
            default:
                // Any other type is logged by its number and otherwise ignored.
                record("unexpected message " + std::to_string(static_cast<int>(m.type)));
                break;
        }
    }

    // Keeps the bytes of a partly read frame between calls to readMessage.
    dp::FrameReader frames_;
    // Maps an edit control id to the text typed into it.
    std::map<int, std::u16string> edits_;
};

}  // namespace

int main() {
    // Without the inherited descriptor there is no layer to talk to, so the host exits with status
    // 2 before it logs anything.
    if (::fcntl(dp::kHostFd, F_GETFD) < 0) return 2;
    if (const char* log = std::getenv("ZENTRAK_DIALOG_LOG")) logPath = log;
    const char* script = std::getenv("ZENTRAK_DIALOG_SCRIPT");
    if (!script) scriptError("ZENTRAK_DIALOG_SCRIPT is not set");
    releasePath = std::string(script) + ".release";
    // The segment is claimed before Hello is sent, so a script error ends the host before it
    // speaks to the layer.
    const auto segment = claimSegment(script);

    ScriptedHost host;
    dp::Message hello;
    hello.type = dp::MessageType::Hello;
    // For a no-display segment, the host sends Hello with NoDisplay and exits. Every other segment
    // sends Hello with its default status.
    if (segment[0] == "no-display") {
        record("no-display");
        hello.status = dp::HelloStatus::NoDisplay;
        host.send(hello);
        leave(0);
    }
    host.send(hello);
    // rfind at position 0 tests whether the line starts with "messagebox".
    if (segment[0].rfind("messagebox", 0) == 0) {
        host.runMessageBox(segment);
    } else {
        host.runDialog(segment);
    }
    return 0;
}
