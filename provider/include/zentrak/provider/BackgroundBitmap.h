#pragma once
// The picture behind the provider's dialogs: a quiet light gradient of our own, 600 x 300 pixels,
// 32 bits per pixel, as a bitmap resource (version-5 info header, then the pixels bottom-up).
#include <vector>

#include "platform/wintypes.h"

namespace zentrak::provider {

constexpr int kBackgroundWidth = 600;
constexpr int kBackgroundHeight = 300;

std::vector<BYTE> backgroundBitmap();

}  // namespace zentrak::provider
