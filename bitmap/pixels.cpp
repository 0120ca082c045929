// A picture's pixels as 8-bit components or as one palette index per pixel, for callers that
// hand them to an image library.
#include "ar2bmp/ar2bmp.h"
#include "bitmap/writers.h"

#include <cstring>

namespace ar2bmp {

using detail::channel_order;

std::size_t picture::row_bytes() const noexcept {
    // 15-bit colours take 2 bytes; 16-colour pixels share a byte two by two.
    return bits == 24 ? 2 * std::size_t{width} : bits == 8 ? width : width / 2;
}

// The palette index of pixel x of a row; 16-colour rows hold the left pixel of each byte in
// its low four bits.
static unsigned palette_index(const std::uint8_t *row, std::size_t x, int bits) {
    if (bits == 8)
        return row[x];
    return x % 2 == 0 ? row[x / 2] & 0x0Fu : row[x / 2] >> 4u;
}

void palette_rgb(const picture &p, std::uint8_t *out) noexcept {
    for (std::size_t i = 0; i < p.palette.size(); ++i)
        detail::widen_colour(p.palette[i], out + 3 * i, channel_order::red_green_blue);
}

void index_row(const picture &p, std::uint32_t row, std::uint8_t *out) noexcept {
    const std::uint8_t *in = p.pixels.data() + std::size_t{row} * p.row_bytes();
    if (p.bits == 8)
        std::memcpy(out, in, p.width);
    else if (p.bits == 4)
        for (std::size_t x = 0; x < p.width; ++x)
            out[x] = static_cast<std::uint8_t>(palette_index(in, x, 4));
}

void rgb_row(const picture &p, std::uint32_t row, std::uint8_t *out) noexcept {
    const std::uint8_t *in = p.pixels.data() + std::size_t{row} * p.row_bytes();
    if (p.bits == 24) {
        detail::widen(in, out, p.width, channel_order::red_green_blue, false);
        return;
    }
    for (std::size_t x = 0; x < p.width; ++x) {
        unsigned index = palette_index(in, x, p.bits);
        // An index past the palette (only a caller's picture can have one) is black.
        unsigned colour = index < p.palette.size() ? p.palette[index] : 0;
        detail::widen_colour(colour, out + 3 * x, channel_order::red_green_blue);
    }
}

} // namespace ar2bmp
