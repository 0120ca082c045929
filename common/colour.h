// Widening a stored 15-bit colour (red bits 0-4, green 5-9, blue 10-14, bit 15 ignored) to
// 8-bit channels: each 5-bit value shifted left by 3, as every bitmap the program writes has
// it. The one form of it for the file writer (bitmap/), the editor's colour distance
// (archive/) and the C interface's pixels (capi/).
#pragma once

#include <cstdint>

namespace ar2bmp::detail {

enum class channel_order { blue_green_red, red_green_blue };

inline void widen_colour(unsigned colour, std::uint8_t *out, channel_order order) {
    auto red = static_cast<std::uint8_t>((colour & 0x001F) << 3);
    auto green = static_cast<std::uint8_t>((colour & 0x03E0) >> 2);
    auto blue = static_cast<std::uint8_t>((colour & 0x7C00) >> 7);
    bool bgr = order == channel_order::blue_green_red;
    out[0] = bgr ? blue : red;
    out[1] = green;
    out[2] = bgr ? red : blue;
}

} // namespace ar2bmp::detail
