#include "zentrak/provider/BackgroundBitmap.h"

#include <algorithm>
#include <cmath>

namespace zentrak::provider {

namespace {

constexpr uint32_t kInfoHeaderSize = 124;  // BITMAPV5HEADER
constexpr uint32_t kBitFields = 3;         // BI_BITFIELDS
constexpr uint32_t kSrgb = 0x73524742;     // LCS_sRGB
constexpr uint32_t kForImages = 4;         // LCS_GM_IMAGES
constexpr int32_t kPixelsPerMetre = 2835;  // 72 dots per inch

void put32(std::vector<BYTE>& out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<BYTE>(value >> (8 * i)));
}

void put16(std::vector<BYTE>& out, uint16_t value) {
    out.push_back(static_cast<BYTE>(value));
    out.push_back(static_cast<BYTE>(value >> 8));
}

BYTE mix(double from, double to, double t) {
    return static_cast<BYTE>(std::lround(from + (to - from) * t));
}

}  // namespace

std::vector<BYTE> backgroundBitmap() {
    const uint32_t imageSize = kBackgroundWidth * kBackgroundHeight * 4;
    std::vector<BYTE> dib;
    dib.reserve(kInfoHeaderSize + imageSize);
    put32(dib, kInfoHeaderSize);
    put32(dib, kBackgroundWidth);
    put32(dib, kBackgroundHeight);  // positive: bottom-up rows
    put16(dib, 1);                  // planes
    put16(dib, 32);                 // bits per pixel
    put32(dib, kBitFields);
    put32(dib, imageSize);
    put32(dib, kPixelsPerMetre);
    put32(dib, kPixelsPerMetre);
    put32(dib, 0);           // colours used
    put32(dib, 0);           // important colours
    put32(dib, 0x00FF0000);  // red mask
    put32(dib, 0x0000FF00);  // green mask
    put32(dib, 0x000000FF);  // blue mask
    put32(dib, 0xFF000000);  // alpha mask
    put32(dib, kSrgb);
    dib.insert(dib.end(), 36 + 12, 0);  // end points and gamma, unused with sRGB
    put32(dib, kForImages);
    put32(dib, 0);  // profile data
    put32(dib, 0);  // profile size
    put32(dib, 0);  // reserved

    // From a pale blue-grey at the top to near white at the bottom, with a faint lighter band across.
    for (int row = kBackgroundHeight - 1; row >= 0; --row) {
        const double t = static_cast<double>(row) / (kBackgroundHeight - 1);
        for (int column = 0; column < kBackgroundWidth; ++column) {
            const double distance = std::abs(row - 0.4 * kBackgroundHeight - 0.15 * column);
            const double band = 0.06 * std::max(0.0, 1.0 - distance / 60.0);
            const double light = std::min(1.0, t + band);
            dib.push_back(mix(236, 250, light));  // blue
            dib.push_back(mix(228, 248, light));  // green
            dib.push_back(mix(220, 246, light));  // red
            dib.push_back(255);                   // alpha
        }
    }
    return dib;
}

}  // namespace zentrak::provider
