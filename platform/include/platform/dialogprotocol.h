#pragma once
// The pipe protocol between the dialog layer and a dialog host program (see platform/README.md, "Dialog
// host protocol"): length-prefixed frames, each one message. Used by the layer and by the hosts.
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/dialogresources.h"

namespace platform::dialogprotocol {

constexpr uint16_t kVersion = 1;
// The host's end of the connection.
constexpr int kHostFd = 3;
constexpr uint32_t kMaxFrameSize = 16u << 20;

enum class MessageType : uint8_t {
    // host -> layer
    Hello = 0x01,
    Command = 0x02,
    CloseBox = 0x03,
    MessageBoxResult = 0x04,
    Image = 0x05,
    // layer -> host
    Create = 0x81,
    Show = 0x82,
    SetText = 0x83,
    MessageBox = 0x84,
    Capture = 0x85,
    End = 0x86,
};

enum class HelloStatus : uint8_t { Ready = 0, NoDisplay = 1 };

// The texts of the edit controls, by control id.
using EditTexts = std::vector<std::pair<int, std::u16string>>;

// One message, whatever its direction; the fields that its type uses are set.
struct Message {
    MessageType type = MessageType::Hello;
    uint16_t version = kVersion;              // Hello
    HelloStatus status = HelloStatus::Ready;  // Hello
    int controlId = 0;                        // Command, SetText
    EditTexts edits;                          // Command, CloseBox
    uint32_t sequence = 0;                    // MessageBox, MessageBoxResult, Capture, Image
    int result = 0;                           // MessageBoxResult, End
    std::u16string text;                      // SetText, MessageBox
    std::u16string caption;                   // MessageBox
    uint32_t boxType = 0;                     // MessageBox (MB_* flags)
    std::vector<uint8_t> bytes;               // Image (PNG)
    DialogTemplate dialog;                    // Create
    std::vector<BitmapResource> bitmaps;      // Create: the bitmaps its items show

    // Overwrites the texts that may hold secrets.
    void wipe();
};

class ProtocolError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The frame of a message: 4-byte little-endian payload length, then the payload.
std::vector<uint8_t> encode(const Message& message);
// A payload (without the length) back into a message; throws ProtocolError when malformed.
Message decode(const uint8_t* payload, size_t size);

// Writes a whole frame to a blocking descriptor; false when the peer is gone. Never raises SIGPIPE.
bool writeFrame(int fd, const std::vector<uint8_t>& frame);

// Collects bytes read from a descriptor and hands out complete payloads.
class FrameReader {
public:
    ~FrameReader();
    void append(const uint8_t* data, size_t size);
    // The next complete payload; throws ProtocolError for a frame above kMaxFrameSize.
    std::optional<std::vector<uint8_t>> next();

private:
    std::vector<uint8_t> buffer_;
};

// Reads the next message from a blocking descriptor. Nothing at the end of the stream, on a read error,
// or when timeoutMs (>= 0) passes first. Throws ProtocolError for a malformed frame.
std::optional<Message> readMessage(int fd, FrameReader& reader, int timeoutMs = -1);

}  // namespace platform::dialogprotocol
