/*
 * Encodes dialog messages into length-prefixed frames, decodes them back and moves frames over a
 * socket. encode writes a type byte and that type's fields through Writer, whose finish puts the
 * payload length, 4 bytes little-endian, in front. decode reads the same fields in the same order
 * through Reader, which bounds-checks every read and requires the payload to be used up exactly.
 * readMessage feeds socket bytes into a FrameReader, which cuts whole frames out of its buffer.
 * Buffers that held message bytes are wiped once used.
 */
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/dialogprotocol.h"
#include "platform/text.h"
#include "platform/wipe.h"

namespace platform::dialogprotocol {

namespace {

class Writer {
public:
    // The four zero bytes reserve room for the payload length, which finish fills in once the
    // payload is complete.
    Writer() { bytes_.resize(4); }
    void u8(uint8_t value) { bytes_.push_back(value); }
    // Values go out little-endian, low byte first: 0x1234 becomes 34 12, and the u32 0x12345678
    // becomes 78 56 34 12.
    void u16(uint16_t value) {
        u8(static_cast<uint8_t>(value));
        u8(static_cast<uint8_t>(value >> 8));
    }
    void u32(uint32_t value) {
        u16(static_cast<uint16_t>(value));
        u16(static_cast<uint16_t>(value >> 16));
    }
    void i32(int32_t value) { u32(static_cast<uint32_t>(value)); }
    void raw(const uint8_t* data, size_t size) {
        u32(static_cast<uint32_t>(size));
        bytes_.insert(bytes_.end(), data, data + size);
    }
    // Text travels as UTF-8 in the raw layout, a 32-bit byte count and then the bytes; the
    // converted copy is wiped so edit contents do not linger in freed memory.
    void text(const std::u16string& value) {
        std::string utf8 = utf16ToUtf8(value);
        raw(reinterpret_cast<const uint8_t*>(utf8.data()), utf8.size());
        platform::wipe(utf8);
    }
    // Stores the payload length, not counting the 4-byte prefix: a 1-byte payload gives 01 00 00
    // 00. The limit is the same kMaxFrameSize that FrameReader::next enforces on the receiving
    // side.
    std::vector<uint8_t> finish() {
        const uint32_t size = static_cast<uint32_t>(bytes_.size() - 4);
        if (size > kMaxFrameSize) throw ProtocolError("dialog message too large");
        for (int i = 0; i < 4; ++i) bytes_[i] = static_cast<uint8_t>(size >> (8 * i));
        return std::move(bytes_);
    }

private:
    std::vector<uint8_t> bytes_;
};

// Reads the Writer's layout from a payload it does not own, so the bytes must outlive the Reader.
// Every read goes through take, and a short payload throws ProtocolError instead of reading past
// its end.
class Reader {
public:
    Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    uint8_t u8() { return *take(1); }
    uint16_t u16() {
        const uint8_t* p = take(2);
        return static_cast<uint16_t>(p[0] | (p[1] << 8));
    }
    uint32_t u32() {
        // The low half is read in its own statement because the order of two u16 calls within one
        // expression would be unspecified.
        const uint32_t low = u16();
        return low | (static_cast<uint32_t>(u16()) << 16);
    }
    int32_t i32() { return static_cast<int32_t>(u32()); }
    std::vector<uint8_t> raw() {
        const uint32_t size = u32();
        const uint8_t* p = take(size);
        return std::vector<uint8_t>(p, p + size);
    }
    // The conversion's std::range_error becomes ProtocolError, so callers see one exception type
    // for every malformed message.
    std::u16string text() {
        const uint32_t size = u32();
        const char* p = reinterpret_cast<const char*>(take(size));
        try {
            return utf8ToUtf16(std::string_view(p, size));
        } catch (const std::range_error&) {
            throw ProtocolError("dialog message text is not UTF-8");
        }
    }
    // Rejects a count that the remaining bytes could not hold at minimumItemSize bytes each, so a
    // forged count cannot drive the loops far past the payload. With 40 bytes left and a minimum
    // of 8, any count above 5 throws. A minimum of 0 skips the check.
    size_t count(size_t minimumItemSize) {
        const uint32_t n = u32();
        if (minimumItemSize && n > (size_ - offset_) / minimumItemSize) throw ProtocolError("bad item count");
        return n;
    }
    void expectEnd() const {
        if (offset_ != size_) throw ProtocolError("trailing bytes in dialog message");
    }

private:
    // Written as n > size_ - offset_ so a huge n cannot wrap around; offset_ never exceeds size_.
    const uint8_t* take(size_t n) {
        if (n > size_ - offset_) throw ProtocolError("truncated dialog message");
        const uint8_t* p = data_ + offset_;
        offset_ += n;
        return p;
    }
    const uint8_t* data_;
    size_t size_;
    size_t offset_ = 0;
};

void writeEdits(Writer& w, const EditTexts& edits) {
    w.u32(static_cast<uint32_t>(edits.size()));
    for (const auto& [id, text] : edits) {
        w.i32(id);
        w.text(text);
    }
}

EditTexts readEdits(Reader& r) {
    EditTexts edits;
    // Each edit takes at least 8 bytes: a 4-byte id and a 4-byte text length.
    for (size_t n = r.count(8); n > 0; --n) {
        const int id = r.i32();
        edits.emplace_back(id, r.text());
    }
    return edits;
}

// The field order must match readDialog exactly. Coordinates and sizes go out as 16-bit values and
// are turned back into short on reading.
void writeDialog(Writer& w, const DialogTemplate& d) {
    w.u16(d.id);
    w.u16(d.language);
    w.u32(d.style);
    w.u32(d.exStyle);
    w.u16(static_cast<uint16_t>(d.cx));
    w.u16(static_cast<uint16_t>(d.cy));
    w.text(d.caption);
    w.text(d.fontName);
    w.u16(d.pointSize);
    w.u16(d.weight);
    w.u8(d.italic ? 1 : 0);
    w.u32(static_cast<uint32_t>(d.items.size()));
    for (const auto& item : d.items) {
        w.text(item.className);
        w.i32(item.id);
        w.text(item.text);
        w.u16(item.bitmapId);
        for (short v : {item.x, item.y, item.cx, item.cy}) w.u16(static_cast<uint16_t>(v));
        w.u32(item.style);
        w.u32(item.exStyle);
    }
}

DialogTemplate readDialog(Reader& r) {
    DialogTemplate d;
    d.id = r.u16();
    d.language = r.u16();
    d.style = r.u32();
    d.exStyle = r.u32();
    d.cx = static_cast<short>(r.u16());
    d.cy = static_cast<short>(r.u16());
    d.caption = r.text();
    d.fontName = r.text();
    d.pointSize = r.u16();
    d.weight = r.u16();
    d.italic = r.u8() != 0;
    // 30 bytes is the smallest encoded item: class name length, id and text length at 4 bytes
    // each, the 2-byte bitmap id, four 2-byte coordinates and two 4-byte styles.
    for (size_t n = r.count(30); n > 0; --n) {
        DialogItemTemplate item;
        item.className = r.text();
        item.id = r.i32();
        item.text = r.text();
        item.bitmapId = r.u16();
        item.x = static_cast<short>(r.u16());
        item.y = static_cast<short>(r.u16());
        item.cx = static_cast<short>(r.u16());
        item.cy = static_cast<short>(r.u16());
        item.style = r.u32();
        item.exStyle = r.u32();
        d.items.push_back(std::move(item));
    }
    return d;
}

}  // namespace

void Message::wipe() {
    for (auto& edit : edits) platform::wipe(edit.second);
    edits.clear();
    platform::wipe(text);
}

// Each case must write exactly what the matching case in decode reads, in the same order; Show
// carries only its type byte.
std::vector<uint8_t> encode(const Message& m) {
    Writer w;
    w.u8(static_cast<uint8_t>(m.type));
    switch (m.type) {
        case MessageType::Hello:
            w.u16(m.version);
            w.u8(static_cast<uint8_t>(m.status));
            break;
        case MessageType::Command:
            w.i32(m.controlId);
            writeEdits(w, m.edits);
            break;
        case MessageType::CloseBox:
            writeEdits(w, m.edits);
            break;
        case MessageType::MessageBoxResult:
            w.u32(m.sequence);
            w.i32(m.result);
            break;
        case MessageType::Image:
            w.u32(m.sequence);
            w.raw(m.bytes.data(), m.bytes.size());
            break;
        case MessageType::Create:
            writeDialog(w, m.dialog);
            w.u32(static_cast<uint32_t>(m.bitmaps.size()));
            for (const auto& bitmap : m.bitmaps) {
                w.u16(bitmap.id);
                w.raw(bitmap.dib.data(), bitmap.dib.size());
            }
            break;
        case MessageType::Show:
            break;
        case MessageType::SetText:
            w.i32(m.controlId);
            w.text(m.text);
            break;
        case MessageType::MessageBox:
            w.u32(m.sequence);
            w.text(m.text);
            w.text(m.caption);
            w.u32(m.boxType);
            break;
        case MessageType::Capture:
            w.u32(m.sequence);
            break;
        case MessageType::End:
            w.i32(m.result);
            break;
    }
    return w.finish();
}

// Throws ProtocolError on a truncated payload, an unknown type byte, an impossible count, text
// that is not UTF-8, or bytes left over after the type's fields.
Message decode(const uint8_t* payload, size_t size) {
    Reader r(payload, size);
    Message m;
    m.type = static_cast<MessageType>(r.u8());
    switch (m.type) {
        case MessageType::Hello:
            m.version = r.u16();
            m.status = static_cast<HelloStatus>(r.u8());
            break;
        case MessageType::Command:
            m.controlId = r.i32();
            m.edits = readEdits(r);
            break;
        case MessageType::CloseBox:
            m.edits = readEdits(r);
            break;
        case MessageType::MessageBoxResult:
            m.sequence = r.u32();
            m.result = r.i32();
            break;
        case MessageType::Image:
            m.sequence = r.u32();
            m.bytes = r.raw();
            break;
        case MessageType::Create:
            m.dialog = readDialog(r);
            // Each bitmap takes at least 6 bytes: the 2-byte id and the 4-byte DIB length.
            for (size_t n = r.count(6); n > 0; --n) {
                BitmapResource bitmap;
                bitmap.id = r.u16();
                bitmap.dib = r.raw();
                m.bitmaps.push_back(std::move(bitmap));
            }
            break;
        case MessageType::Show:
            break;
        case MessageType::SetText:
            m.controlId = r.i32();
            m.text = r.text();
            break;
        case MessageType::MessageBox:
            m.sequence = r.u32();
            m.text = r.text();
            m.caption = r.text();
            m.boxType = r.u32();
            break;
        case MessageType::Capture:
            m.sequence = r.u32();
            break;
        case MessageType::End:
            m.result = r.i32();
            break;
        // Type bytes that match none of the cases above end up here after the cast and are
        // rejected.
        default:
            throw ProtocolError("unknown dialog message");
    }
    r.expectEnd();
    return m;
}

// Loops over partial sends until the whole frame is out. MSG_NOSIGNAL makes a closed peer show up
// as an error instead of a SIGPIPE. Returns false on any error or on a send that moves nothing.
bool writeFrame(int fd, const std::vector<uint8_t>& frame) {
    size_t done = 0;
    while (done < frame.size()) {
        const ssize_t n = ::send(fd, frame.data() + done, frame.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

FrameReader::~FrameReader() {
    platform::wipe(buffer_);
}

void FrameReader::append(const uint8_t* data, size_t size) {
    buffer_.insert(buffer_.end(), data, data + size);
}

// Returns nothing while fewer than 4 header bytes, or fewer payload bytes than announced, are
// buffered. The size is checked before the payload is awaited, so an oversized header throws at
// once instead of being buffered up to.
std::optional<std::vector<uint8_t>> FrameReader::next() {
    if (buffer_.size() < 4) return std::nullopt;
    uint32_t size = 0;
    for (int i = 0; i < 4; ++i) size |= static_cast<uint32_t>(buffer_[i]) << (8 * i);
    if (size > kMaxFrameSize) throw ProtocolError("dialog message too large");
    if (buffer_.size() - 4 < size) return std::nullopt;
    std::vector<uint8_t> payload(buffer_.begin() + 4, buffer_.begin() + 4 + size);
    // Close the gap, then overwrite the tail the move left behind.
    const size_t rest = buffer_.size() - 4 - size;
    std::memmove(buffer_.data(), buffer_.data() + 4 + size, rest);
    // With 10 bytes buffered and a 3-byte payload, rest is 3: bytes 7 to 9 move to 0 to 2, bytes 3
    // to 9 are wiped, and the buffer shrinks to 3.
    wipeMemory(buffer_.data() + rest, buffer_.size() - rest);
    buffer_.resize(rest);
    return payload;
}

// Reads from fd only when no whole frame is buffered, so frames left over from an earlier read
// come out first. A negative timeoutMs skips poll and blocks in read. It returns nothing on
// timeout, on a poll or read error, or at end of stream; a malformed frame throws from decode.
std::optional<Message> readMessage(int fd, FrameReader& reader, int timeoutMs) {
    uint8_t chunk[16384];
    for (;;) {
        if (auto payload = reader.next()) {
            Message message = decode(payload->data(), payload->size());
            platform::wipe(*payload);
            return message;
        }
        if (timeoutMs >= 0) {
            pollfd p{fd, POLLIN, 0};
            const int ready = ::poll(&p, 1, timeoutMs);
            if (ready < 0 && errno == EINTR) continue;
            if (ready <= 0) return std::nullopt;
        }
        // One read may bring several frames or only part of one; the loop returns to
        // FrameReader::next to split them.
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::nullopt;
        reader.append(chunk, static_cast<size_t>(n));
        wipeMemory(chunk, static_cast<size_t>(n));
    }
}

}  // namespace platform::dialogprotocol
