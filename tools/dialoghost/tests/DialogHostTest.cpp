/*
 * Tests the platform layer's DialogBoxParamW against the real dialog host program named by
 * ZENTRAK_DIALOG_HOST. Without DISPLAY or WAYLAND_DISPLAY the call must return -1 with
 * ERROR_DIALOG_NO_DISPLAY. On a private Xvfb server, both provider dialogs must open and end with
 * IDOK. While the main thread blocks in DialogBoxParamW, a helper thread waits until the dialog
 * procedure records the window, then drives it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <thread>

#include "XvfbDisplay.h"
#include "platform/lasterror.h"
#include "platform/winerror.h"
#include "platform/winuser.h"
#include "zentrak/provider/DialogResources.h"
#include "zentrak/testing/EnvironmentVariable.h"

namespace zentrak::dialoghost {
namespace {

using Variable = testing::EnvironmentVariable;

// Written by the dialog procedure and polled by the helper thread in showAndCapture, so it is
// atomic; reset to null before each dialog.
std::atomic<HWND> shown{nullptr};

INT_PTR rememberingProc(HWND dialog, UINT message, WPARAM, LPARAM) {
    if (message == WM_INITDIALOG) shown = dialog;
    return FALSE;
}

class RealDialogHost : public ::testing::Test {
protected:
    static void SetUpTestSuite() { provider::registerDialogResources(nullptr); }
    Variable host_{"ZENTRAK_DIALOG_HOST", ZENTRAK_DIALOG_HOST_PROGRAM};
    // WAYLAND_DISPLAY is held unset for every test so that the host's display check depends on
    // DISPLAY alone.
    Variable wayland_{"WAYLAND_DISPLAY", nullptr};
};

TEST_F(RealDialogHost, WithoutADisplayTheDialogFailsAtOnce) {
    Variable display("DISPLAY", nullptr);
    EXPECT_EQ(
        DialogBoxParamW(nullptr, MAKEINTRESOURCEW(provider::kPinAndOtpDialogId), nullptr, rememberingProc, 0),
        -1);
    EXPECT_EQ(GetLastError(), ERROR_DIALOG_NO_DISPLAY);
}

// Shows the dialog on a private X server, sets its status line, saves what the user sees as a test
// artifact and ends it.
std::vector<BYTE> showAndCapture(WORD dialogId, const char16_t* status) {
    shown = nullptr;
    std::vector<BYTE> png;
    std::thread user([&] {
        while (!shown.load()) std::this_thread::yield();
        SetDlgItemTextW(shown.load(), provider::kStatusLineId, status);
        png = platform::captureDialogImage(shown.load());
        EndDialog(shown.load(), IDOK);
    });
    const INT_PTR result = DialogBoxParamW(nullptr, MAKEINTRESOURCEW(dialogId), nullptr, rememberingProc, 0);
    // A failed dialog never sends WM_INITDIALOG, so a dummy non-null handle releases the thread's
    // wait and join cannot hang.
    if (result == -1) shown = reinterpret_cast<HWND>(1);  // lets the thread go
    user.join();
    EXPECT_EQ(result, IDOK);
    return png;
}

TEST_F(RealDialogHost, DrawsBothProviderDialogsOnXvfb) {
    XvfbDisplay display;
    if (!display.running()) GTEST_SKIP() << "Xvfb is not available";
    std::filesystem::create_directories(ZENTRAK_ARTIFACTS);
    for (const auto& [id, status] :
         {std::pair<WORD, const char16_t*>{provider::kPinAndOtpDialogId, u"O Zentrak está offline"},
          {provider::kPushWaitDialogId, u""}}) {
        SCOPED_TRACE(id);
        const auto png = showAndCapture(id, status);
        // Eight bytes is the PNG signature length, so the slice checked next stays in range.
        ASSERT_GT(png.size(), 8u);
        // Byte 0 of the PNG signature is 0x89; bytes 1 to 3 are the letters "PNG".
        EXPECT_EQ(std::string(png.begin() + 1, png.begin() + 4), "PNG");
        const std::string path = std::string(ZENTRAK_ARTIFACTS) + "/dialog-" + std::to_string(id) + ".png";
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(png.data()), png.size());
        std::cout << "screenshot of dialog " << id << ": " << path << std::endl;
    }
}

}  // namespace
}  // namespace zentrak::dialoghost
