/*
 * These tests check the built-in dialog resources at three levels: the raw background bitmap
 * bytes, the templates returned by dialogResources, and what the scripted host sees. The host is
 * checked after registerDialogResources has installed the resources and DialogBoxParamW has opened
 * each dialog. In that last test both dialogs run through cancelProc, which ends either one with
 * IDCANCEL. The test then compares the host's log lines for the dialogs, their items and the
 * bitmaps.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>

#include "platform/winuser.h"
#include "zentrak/provider/BackgroundBitmap.h"
#include "zentrak/provider/DialogResources.h"
#include "zentrak/testing/ScriptedDialogHost.h"

namespace zentrak::provider {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;

// Reads a 32-bit field in host byte order at any offset; memcpy avoids an unaligned read.
uint32_t read32(const std::vector<BYTE>& bytes, size_t offset) {
    uint32_t value = 0;
    std::memcpy(&value, bytes.data() + offset, 4);
    return value;
}

// Finds a template by id and throws when it is missing, so a lost dialog fails the test instead of
// being read past the list.
const platform::DialogTemplate& dialogOf(const platform::ModuleResources& resources, WORD id) {
    for (const auto& d : resources.dialogs) {
        if (d.id == id) return d;
    }
    throw std::runtime_error("no dialog");
}

TEST(DialogResources, BackgroundIsA600By300BitmapWithAVersion5Header) {
    const auto dib = backgroundBitmap();
    // 124 is the size of a BITMAPV5HEADER, and that size is also the header's first field.
    EXPECT_EQ(read32(dib, 0), 124u);
    EXPECT_EQ(read32(dib, 4), 600u);
    // A positive height means the rows are stored bottom-up.
    EXPECT_EQ(read32(dib, 8), 300u);
    EXPECT_EQ(read32(dib, 12), 1u | (32u << 16));  // one plane, 32 bits per pixel
    // The header is followed by 600 × 300 pixels at 4 bytes each: 124 + 720000 = 720124, the size
    // the host logs below.
    EXPECT_EQ(dib.size(), 124u + 600u * 300u * 4u);
}

TEST(DialogResources, TemplatesHoldTheControlsInTemplateOrder) {
    const auto resources = dialogResources();
    ASSERT_EQ(resources.bitmaps.size(), 1u);
    EXPECT_EQ(resources.bitmaps[0].id, kBackgroundBitmapId);

    const auto& pin = dialogOf(resources, kPinAndOtpDialogId);
    EXPECT_EQ(pin.caption, u"Solicitação de PIN");
    EXPECT_EQ(pin.fontName, u"MS Shell Dlg");
    EXPECT_EQ(pin.pointSize, 8);
    EXPECT_EQ(pin.cx, 343);
    EXPECT_EQ(pin.cy, 158);
    EXPECT_EQ(pin.language, 0x0416);
    std::vector<int> ids;
    for (const auto& item : pin.items) ids.push_back(item.id);
    // -1 marks the controls that have no id of their own, here the e-Token label and the
    // background picture; 1 and 2 are the OK and Cancel buttons.
    EXPECT_THAT(ids, ElementsAre(1001, 1002, -1, 1003, 1, 2, 1004, -1));
    EXPECT_TRUE(pin.items[1].style & ES_PASSWORD);
    EXPECT_TRUE(pin.items[3].style & ES_PASSWORD);
    EXPECT_TRUE(pin.items[4].style & BS_DEFPUSHBUTTON);
    EXPECT_TRUE(pin.items[0].exStyle & WS_EX_TRANSPARENT) << "PIN:";
    EXPECT_TRUE(pin.items[2].exStyle & WS_EX_TRANSPARENT) << "e-Token:";
    EXPECT_EQ(pin.items[7].style & SS_TYPEMASK, SS_BITMAP);
    // The last item shows the registered background bitmap.
    EXPECT_EQ(pin.items[7].bitmapId, kBackgroundBitmapId);

    const auto& push = dialogOf(resources, kPushWaitDialogId);
    EXPECT_EQ(push.pointSize, 12);
    EXPECT_EQ(push.weight, 700);
    EXPECT_EQ(push.items[2].text, u"Uma notificação foi enviada para o seu celular");
    EXPECT_EQ(push.items[2].style & SS_TYPEMASK, SS_CENTER);
}

INT_PTR cancelProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
    // Ends the dialog only on Cancel; returning nonzero for every WM_COMMAND marks the message as
    // handled.
    if (message == WM_COMMAND && LOWORD(wParam) == IDCANCEL) EndDialog(dialog, IDCANCEL);
    return message == WM_COMMAND;
}

TEST(DialogResources, RegisteredDialogsReachTheHostWithTheirBitmap) {
    registerDialogResources(nullptr);
    testing::ScriptedDialogHost host("dialog 9\npress cancel\ndialog 10\nescape\n");
    EXPECT_EQ(DialogBoxParamW(nullptr, MAKEINTRESOURCEW(kPinAndOtpDialogId), nullptr, cancelProc, 0),
              IDCANCEL);
    EXPECT_EQ(DialogBoxParamW(nullptr, MAKEINTRESOURCEW(kPushWaitDialogId), nullptr, cancelProc, 0),
              IDCANCEL);
    const auto log = host.log();
    EXPECT_THAT(log, Contains("dialog 9 \"Solicitação de PIN\" 343x158 font \"MS Shell Dlg\" 8 weight 400"));
    EXPECT_THAT(log, Contains("item 1002 EDIT \"\" 148 63 124 14 style=0x508100a0"));
    EXPECT_THAT(log, Contains("item 2 BUTTON \"Cancelar\" 285 130 50 14 style=0x50010000"));
    EXPECT_THAT(log,
                Contains("dialog 10 \"Solicitação de PIN\" 206x108 font \"MS Shell Dlg\" 12 weight 700"));
    // The host logs one bitmap line per dialog opened, since each dialog loads the 720124-byte
    // background with id 105.
    EXPECT_THAT(host.logLines("bitmap"), ElementsAre("bitmap 105 720124 bytes", "bitmap 105 720124 bytes"));
}

}  // namespace
}  // namespace zentrak::provider
