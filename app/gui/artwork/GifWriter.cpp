/*
 * Encodes a list of same-sized 8-bit indexed frames as an endlessly looping GIF89a animation.
 * writeAnimatedGif builds the whole stream in memory in a ByteOut: the header, the first frame's
 * colour table, the looping extension, and then for each frame a control block, a descriptor and
 * LZW data in sub-blocks. It opens the file only after every frame has been accepted, so a
 * rejected frame leaves no file. lzwCompress turns pixel indices into codes, and CodeWriter packs
 * those codes into bytes.
 */
#include "GifWriter.h"

#include <QFile>
#include <QHash>
#include <cstdint>
#include <vector>

namespace zentrak::artwork {
namespace {

class ByteOut {
public:
    void byte(int value) { bytes.push_back(static_cast<char>(value & 0xff)); }
    // GIF stores every word little-endian: 300 becomes 0x2C then 0x01.
    void word(int value) {
        byte(value);
        byte(value >> 8);
    }
    void text(const char* value) {
        while (*value) byte(*value++);
    }
    std::vector<char> bytes;
};

// Variable-width LZW codes, least significant bit first, as GIF packs them.
class CodeWriter {
public:
    explicit CodeWriter(std::vector<uint8_t>& out) : out_(out) {}
    // Between calls bits_ stays below 8 and widths never exceed 12, so the 32-bit buffer holds at
    // most 19 bits.
    void write(int code, int width) {
        buffer_ |= static_cast<uint32_t>(code) << bits_;
        bits_ += width;
        while (bits_ >= 8) {
            out_.push_back(static_cast<uint8_t>(buffer_ & 0xff));
            buffer_ >>= 8;
            bits_ -= 8;
        }
    }
    // Emits the last partial byte with its unused high bits set to zero; without it the end code
    // would be lost.
    void flush() {
        if (bits_ > 0) out_.push_back(static_cast<uint8_t>(buffer_ & 0xff));
        buffer_ = 0;
        bits_ = 0;
    }

private:
    std::vector<uint8_t>& out_;
    uint32_t buffer_ = 0;
    int bits_ = 0;
};

// The table maps a known string's code plus one more index to a new code. With minimumCodeSize 4,
// the clear code is 16, the end code is 17, new codes start at 18, and codes begin 5 bits wide.
std::vector<uint8_t> lzwCompress(const QImage& frame, int minimumCodeSize) {
    std::vector<uint8_t> out;
    CodeWriter writer(out);
    const int clearCode = 1 << minimumCodeSize;
    const int endCode = clearCode + 1;
    QHash<uint32_t, int> table;  // (prefix code << 8 | next index) -> code
    int nextCode = endCode + 1;
    int width = minimumCodeSize + 1;
    writer.write(clearCode, width);
    int prefix = -1;
    for (int y = 0; y < frame.height(); ++y) {
        const uchar* line = frame.constScanLine(y);
        for (int x = 0; x < frame.width(); ++x) {
            const int index = line[x];
            if (prefix < 0) {
                prefix = index;
                continue;
            }
            const uint32_t key = static_cast<uint32_t>(prefix) << 8 | static_cast<uint32_t>(index);
            const auto found = table.constFind(key);
            if (found != table.constEnd()) {
                prefix = found.value();
                continue;
            }
            // The string cannot grow any further, so its code is written and the current pixel
            // starts the next string.
            writer.write(prefix, width);
            if (nextCode < 4096) {
                table.insert(key, nextCode);
                // After code 32 is assigned at width 5, the codes that follow take 6 bits; GIF
                // caps the width at 12.
                if (nextCode == (1 << width) && width < 12) ++width;
                ++nextCode;
            } else {
                writer.write(clearCode, width);
                table.clear();
                nextCode = endCode + 1;
                width = minimumCodeSize + 1;
            }
            prefix = index;
        }
    }
    if (prefix >= 0) writer.write(prefix, width);
    writer.write(endCode, width);
    writer.flush();
    return out;
}

}  // namespace

bool writeAnimatedGif(const QString& path, const QVector<QImage>& frames, int delayCentiseconds) {
    if (frames.isEmpty()) return false;
    const QVector<QRgb> colours = frames.first().colorTable();
    if (colours.isEmpty() || colours.size() > 256) return false;
    // The table size rounds up to a power of two: 13 colours give 16 entries, and black pads the
    // rest. LZW needs at least 2 bits, so one or two colours still use 2.
    int tableBits = 1;
    while ((1 << tableBits) < colours.size()) ++tableBits;
    const int minimumCodeSize = tableBits < 2 ? 2 : tableBits;

    ByteOut gif;
    gif.text("GIF89a");
    gif.word(frames.first().width());
    gif.word(frames.first().height());
    // For tableBits 4 this byte is 0xB3. The next two bytes are background index 0 and no aspect
    // ratio.
    gif.byte(0x80 | (tableBits - 1) << 4 | (tableBits - 1));  // global colour table
    gif.byte(0);
    gif.byte(0);
    for (int i = 0; i < (1 << tableBits); ++i) {
        const QRgb colour = i < colours.size() ? colours[i] : 0;
        gif.byte(qRed(colour));
        gif.byte(qGreen(colour));
        gif.byte(qBlue(colour));
    }
    // Loop for ever.
    gif.byte(0x21);
    gif.byte(0xff);
    gif.byte(11);
    gif.text("NETSCAPE2.0");
    // Sub-block id 1 and loop count 0, which means repeat for ever, then the terminator.
    gif.byte(3);
    gif.byte(1);
    gif.word(0);
    gif.byte(0);
    for (const QImage& frame : frames) {
        // This check runs before the file is opened, so a bad frame writes nothing.
        if (frame.format() != QImage::Format_Indexed8 || frame.size() != frames.first().size()) return false;
        gif.byte(0x21);  // graphic control: restore to background, transparent index 0
        gif.byte(0xf9);
        gif.byte(4);
        // Disposal method 2 sits in bits 2 to 4 and the transparency flag in bit 0. The delay,
        // transparent index 0 and the terminator follow.
        gif.byte(2 << 2 | 1);
        gif.word(delayCentiseconds);
        gif.byte(0);
        gif.byte(0);
        gif.byte(0x2c);  // image descriptor
        gif.word(0);
        gif.word(0);
        gif.word(frame.width());
        gif.word(frame.height());
        gif.byte(0);
        gif.byte(minimumCodeSize);
        const std::vector<uint8_t> data = lzwCompress(frame, minimumCodeSize);
        // 600 data bytes become blocks of 255, 255 and 90, and a zero-length block ends the image.
        for (size_t at = 0; at < data.size(); at += 255) {
            const size_t length = std::min<size_t>(255, data.size() - at);
            gif.byte(static_cast<int>(length));
            for (size_t i = 0; i < length; ++i) gif.byte(data[at + i]);
        }
        gif.byte(0);
    }
    gif.byte(0x3b);

    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    return file.write(gif.bytes.data(), static_cast<qint64>(gif.bytes.size())) ==
           static_cast<qint64>(gif.bytes.size());
}

}  // namespace zentrak::artwork
