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

// Where row row of p starts, or nullptr when the picture has no such row or its pixels
// (a caller's picture's) end before the row does.
static const std::uint8_t *row_start(const picture &p, std::uint32_t row) noexcept {
    if (row >= p.height || (p.bits != 24 && p.bits != 8 && p.bits != 4))
        return nullptr;
    std::size_t length = p.row_bytes();
    if (p.pixels.size() / (std::size_t{row} + 1) < length)
        return nullptr;
    return p.pixels.data() + std::size_t{row} * length;
}

bool palette_rgb(const picture &p, std::span<std::uint8_t> out) noexcept {
    if (out.size() / 3 < p.palette.size())
        return false;
    for (std::size_t i = 0; i < p.palette.size(); ++i)
        detail::widen_colour(p.palette[i], out.data() + 3 * i, channel_order::red_green_blue);
    return true;
}

bool index_row(const picture &p, std::uint32_t row, std::span<std::uint8_t> out) noexcept {
    const std::uint8_t *in = row_start(p, row);
    if (in == nullptr || p.bits == 24 || out.size() < p.width)
        return false;
    if (p.bits == 8)
        std::memcpy(out.data(), in, p.width);
    else
        for (std::size_t x = 0; x < p.width; ++x)
            out[x] = static_cast<std::uint8_t>(palette_index(in, x, 4));
    return true;
}

bool rgb_row(const picture &p, std::uint32_t row, std::span<std::uint8_t> out) noexcept {
    const std::uint8_t *in = row_start(p, row);
    if (in == nullptr || out.size() / 3 < p.width)
        return false;
    if (p.bits == 24) {
        detail::widen(in, out.data(), p.width, channel_order::red_green_blue, false);
        return true;
    }
    for (std::size_t x = 0; x < p.width; ++x) {
        unsigned index = palette_index(in, x, p.bits);
        // An index past the palette (only a caller's picture can have one) is black.
        unsigned colour = index < p.palette.size() ? p.palette[index] : 0;
        detail::widen_colour(colour, out.data() + 3 * x, channel_order::red_green_blue);
    }
    return true;
}

} // namespace ar2bmp
