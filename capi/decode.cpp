// The C interface's pixels: a picture into the caller's buffer as 8-bit red, green, blue,
// alpha, or as one index byte per pixel and its palette in those channels.
//
// Stored layouts (ar2bmp.h): 24 bits, a little-endian 15-bit colour per pixel (red bits 0-4,
// green 5-9, blue 10-14), widened by a shift left by 3; 8 bits, one index a byte; 4 bits, two
// pixels a byte, the left one in the low four bits.
#include "capi/handles.h"
#include "capi/pixels.h"
#include "common/colour.h"
#include "common/little_endian.h"

#include <cstring>

namespace ar2bmp::capi {

void rgba_of(unsigned colour, std::uint8_t *out) {
    detail::widen_colour(colour, out, detail::channel_order::red_green_blue);
    out[3] = 255;
}

void palette_rgba(const picture &p, std::uint8_t *out) {
    for (std::size_t i = 0; i < p.palette.size(); ++i)
        rgba_of(p.palette[i], out + 4 * i);
}

namespace {

// Row y of a palette picture as one index a byte.
void index_row(const picture &p, std::uint32_t y, std::uint8_t *out) {
    const std::uint8_t *in = p.pixels.data() + y * p.row_bytes();
    if (p.bits == 8) {
        std::memcpy(out, in, p.width);
        return;
    }
    for (std::uint32_t x = 0; x + 1 < p.width; x += 2) {
        out[x] = in[x / 2] & 0x0F;
        out[x + 1] = in[x / 2] >> 4;
    }
}

void colour_row(const picture &p, std::uint32_t y, std::uint8_t *out) {
    const std::uint8_t *in = p.pixels.data() + y * p.row_bytes();
    for (std::uint32_t x = 0; x < p.width; ++x)
        rgba_of(detail::le16(in + 2 * x), out + 4 * x);
}

void palette_row(const picture &p, std::uint32_t y, const std::uint8_t (*table)[4],
                 std::uint8_t *out) {
    const std::uint8_t *in = p.pixels.data() + y * p.row_bytes();
    if (p.bits == 8) {
        for (std::uint32_t x = 0; x < p.width; ++x)
            std::memcpy(out + 4 * x, table[in[x]], 4);
        return;
    }
    for (std::uint32_t x = 0; x + 1 < p.width; x += 2) {
        std::memcpy(out + 4 * x, table[in[x / 2] & 0x0F], 4);
        std::memcpy(out + 4 * x + 4, table[in[x / 2] >> 4], 4);
    }
}

// Whether rows of row_bytes bytes, stride apart, fit in size bytes; an empty picture fits
// anywhere. Tested by division: stride * (height - 1) can pass any integer type.
bool rows_fit(std::uint32_t height, std::uint64_t row_bytes, std::size_t stride, std::size_t size) {
    if (height == 0 || row_bytes == 0)
        return true;
    if (stride < row_bytes || row_bytes > size)
        return false;
    return height == 1 || stride <= (size - row_bytes) / (height - 1);
}

} // namespace

void rgba_rows(const picture &p, std::uint8_t *out, std::size_t stride) {
    std::uint8_t table[256][4];
    if (p.bits != 24)
        palette_rgba(p, table[0]);
    for (std::uint32_t y = 0; y < p.height; ++y) {
        if (p.bits == 24)
            colour_row(p, y, out + y * stride);
        else
            palette_row(p, y, table, out + y * stride);
    }
}

// Checks what both decodings check, then gets the picture.
static ar2bmp_status start(ar2bmp_archive *a, int number, const void *out, std::size_t size,
                           picture &p) {
    if (a == nullptr || (out == nullptr && size > 0))
        return AR2BMP_INVALID_ARGUMENT;
    return picture_of(a, number, p);
}

} // namespace ar2bmp::capi

using namespace ar2bmp::capi;

extern "C" {

ar2bmp_status ar2bmp_decode_rgba(ar2bmp_archive *archive, int number, void *out, size_t stride,
                                 size_t out_size) {
    ar2bmp::picture p;
    ar2bmp_status s = start(archive, number, out, out_size, p);
    if (s != AR2BMP_OK)
        return s;
    if (!rows_fit(p.height, 4 * std::uint64_t{p.width}, stride, out_size))
        return AR2BMP_BUFFER_TOO_SMALL;
    if (p.width == 0 || p.height == 0)
        return AR2BMP_OK; // no pixel: out may be null
    rgba_rows(p, static_cast<std::uint8_t *>(out), stride);
    return AR2BMP_OK;
}

ar2bmp_status ar2bmp_decode_indices(ar2bmp_archive *archive, int number, void *indices,
                                    size_t stride, size_t indices_size, void *palette,
                                    size_t palette_size) {
    ar2bmp::picture p;
    ar2bmp_status s = start(archive, number, indices, indices_size, p);
    if (s == AR2BMP_OK && palette == nullptr && palette_size > 0)
        s = AR2BMP_INVALID_ARGUMENT;
    if (s != AR2BMP_OK)
        return s;
    if (p.bits == 24)
        return AR2BMP_NO_PALETTE;
    if (!rows_fit(p.height, p.width, stride, indices_size) ||
        (palette != nullptr && palette_size < 4 * p.palette.size()))
        return AR2BMP_BUFFER_TOO_SMALL;
    auto *out = static_cast<std::uint8_t *>(indices);
    for (std::uint32_t y = 0; p.width > 0 && y < p.height; ++y) // no pixel: out may be null
        index_row(p, y, out + y * stride);
    if (palette != nullptr)
        palette_rgba(p, static_cast<std::uint8_t *>(palette));
    return AR2BMP_OK;
}

} // extern "C"
