/*
 * Checks the dialog protocol's frames: encode wraps a Message in a frame, FrameReader gathers
 * incoming bytes and hands out a payload only once a whole frame has arrived, and decode turns a
 * payload back into a Message. One test round-trips a Create and a Command message, the other
 * shows cut, padded, unknown and oversized frames raising ProtocolError.
 */
#include <gtest/gtest.h>

#include "platform/dialogprotocol.h"

namespace {

namespace dp = platform::dialogprotocol;

// Feeds the frame one byte at a time and expects nothing until the last byte, then decodes the
// payload it got.
dp::Message roundTrip(const dp::Message& message) {
    const auto frame = dp::encode(message);
    dp::FrameReader reader;
    // Byte by byte: a frame is handed out only once complete.
    for (size_t i = 0; i + 1 < frame.size(); ++i) {
        reader.append(&frame[i], 1);
        EXPECT_FALSE(reader.next());
    }
    reader.append(&frame.back(), 1);
    const auto payload = reader.next();
    EXPECT_TRUE(payload);
    return dp::decode(payload->data(), payload->size());
}

TEST(DialogProtocol, MessagesSurviveTheirFrames) {
    dp::Message create;
    create.type = dp::MessageType::Create;
    create.dialog.id = 9;
    create.dialog.caption = u"Solicitação";
    create.dialog.cx = 343;
    // The fourth field is the bitmapId, as the checks on items[1] below show.
    create.dialog.items.push_back({platform::kEditClass, 1002, u"", 0, 148, 63, 124, 14, 0x50810020, 0});
    // An id of -1 checks that negative ids survive encoding.
    create.dialog.items.push_back({platform::kStaticClass, -1, u"", 105, 0, 0, 343, 150, 0x5000000E, 0x20});
    // The bitmap id 105 matches the bitmapId of the static item above.
    create.bitmaps.push_back({105, 0, {1, 2, 3}});
    const auto back = roundTrip(create);
    EXPECT_EQ(back.dialog.caption, u"Solicitação");
    EXPECT_EQ(back.dialog.cx, 343);
    ASSERT_EQ(back.dialog.items.size(), 2u);
    EXPECT_EQ(back.dialog.items[1].id, -1);
    EXPECT_EQ(back.dialog.items[1].bitmapId, 105);
    EXPECT_EQ(back.dialog.items[1].exStyle, 0x20u);
    EXPECT_EQ(back.bitmaps.at(0).dib, (std::vector<BYTE>{1, 2, 3}));

    dp::Message command;
    command.type = dp::MessageType::Command;
    command.controlId = 1;
    // An empty edit text must come back as an empty entry, not be dropped.
    command.edits = {{1002, u"1234"}, {1003, u""}};
    EXPECT_EQ(roundTrip(command).edits, command.edits);
}

TEST(DialogProtocol, MalformedFramesAreRefused) {
    dp::Message text;
    text.type = dp::MessageType::SetText;
    text.text = u"status";
    auto frame = dp::encode(text);
    // The payload follows a 4-byte prefix; leaving off its last byte must fail rather than read
    // short.
    EXPECT_THROW(dp::decode(frame.data() + 4, frame.size() - 5), dp::ProtocolError);  // cut short
    frame.push_back(0);
    // One extra byte after a complete payload is also refused.
    EXPECT_THROW(dp::decode(frame.data() + 4, frame.size() - 4), dp::ProtocolError);  // trailing byte
    const uint8_t unknown = 0x7f;
    EXPECT_THROW(dp::decode(&unknown, 1), dp::ProtocolError);
    // A prefix of all 0xff bytes declares a length too large to accept, so next throws instead of
    // waiting for more bytes.
    const uint8_t huge[] = {0xff, 0xff, 0xff, 0xff, 0x01};
    dp::FrameReader reader;
    reader.append(huge, sizeof huge);
    EXPECT_THROW(reader.next(), dp::ProtocolError);
}

}  // namespace
