// The widening of 15-bit colours to 8-bit components, row by row into a separate buffer.
//
// A 15-bit colour is a little-endian 16-bit word: bits 0-4 red, 5-9 green, 10-14 blue, bit 15
// ignored. Each 5-bit value becomes a byte by a shift left by 3 (the low three bits zero).
#pragma once

#include <cstddef>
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

// Whether this processor can widen eight pixels at a time; asked once per encoder.
bool widen_fast_available();

// Widens count colours (2 bytes each at in) to 3 bytes each at out; the two must not overlap.
void widen(const std::uint8_t *in, std::uint8_t *out, std::size_t count, channel_order order,
           bool fast);

} // namespace ar2bmp::detail
