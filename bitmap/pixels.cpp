// A picture's pixels as 8-bit components or as one palette index per pixel, for callers that
// hand them to an image library.
#include "ar2bmp/ar2bmp.h"
#include "bitmap/widen.h"

namespace ar2bmp {

using detail::channel_order;

std::size_t picture::row_bytes() const noexcept {
    // 15-bit colours take 2 bytes; 16-colour pixels share a byte two by two.
    return bits == 24 ? 2 * std::size_t{width} : bits == 8 ? width : width / 2;
}

void palette_rgb(const picture &p, std::uint8_t *out) noexcept {
    for (std::size_t i = 0; i < p.palette.size(); ++i)
        detail::widen_colour(p.palette[i], out + 3 * i, channel_order::red_green_blue);
}

void index_row(const picture &p, std::uint32_t row, std::uint8_t *out) noexcept {
    const std::uint8_t *in = p.pixels.data() + std::size_t{row} * p.row_bytes();
    if (p.bits == 8) {
        for (std::size_t x = 0; x < p.width; ++x)
            out[x] = in[x];
    } else if (p.bits == 4) {
        // The left pixel of each byte is in its low four bits.
        for (std::size_t x = 0; x < p.width; ++x)
            out[x] = static_cast<std::uint8_t>(x % 2 == 0 ? in[x / 2] & 0x0F : in[x / 2] >> 4);
    }
}

void rgb_row(const picture &p, std::uint32_t row, std::uint8_t *out) noexcept {
    const std::uint8_t *in = p.pixels.data() + std::size_t{row} * p.row_bytes();
    if (p.bits == 24) {
        detail::widen(in, out, p.width, channel_order::red_green_blue, false);
        return;
    }
    std::uint8_t colours[3 * 256];
    palette_rgb(p, colours);
    std::size_t entries = p.palette.size();
    for (std::size_t x = 0; x < p.width; ++x) {
        unsigned index = p.bits == 8 ? in[x] : x % 2 == 0 ? in[x / 2] & 0x0F : in[x / 2] >> 4;
        const std::uint8_t *colour = index < entries ? colours + 3 * index : nullptr;
        for (int c = 0; c < 3; ++c)
            out[3 * x + c] = colour != nullptr ? colour[c] : 0;
    }
}

} // namespace ar2bmp
