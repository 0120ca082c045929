// The 24-bit bitmap of a 15-bit colour picture.
//
// File layout: the 54 header bytes (pixel data at offset 54, 24 bits per pixel, no colour
// table), then the rows bottom-up, each 3 * W bytes of blue, green, red and zero padding to a
// multiple of 4. File size 3 * W * H + padding * H + 54.
#include "bitmap/bitmap.h"
#include "common/state.h"

#include <cassert>
#include <cstring>

constexpr std::uint32_t rgb_headers_size = 54;

// Each bit of a 15-bit colour lands in one bit of the blue, green, red bytes, so the widened
// colour is the bytewise OR of its two bytes widened apart. The tables hold those halves as
// four bytes in memory order: a zero, then blue, green, red.
struct widen_tables {
    std::uint32_t low[256];
    std::uint32_t high[256];
};

static widen_tables make_widen_tables() {
    widen_tables t;
    for (unsigned i = 0; i < 256; ++i) {
        unsigned char bytes[4] = {0, 0, 0, 0};
        widen_colour(i, bytes + 1);
        std::memcpy(&t.low[i], bytes, 4);
        widen_colour(i << 8, bytes + 1);
        std::memcpy(&t.high[i], bytes, 4);
    }
    return t;
}

static const widen_tables tables = make_widen_tables();

// Widens count 2-byte pixels to 3 bytes inside pixel_buffer, from the last pixel down. Pixel
// k is read at bytes 2k and 2k + 1, then stored as four bytes at 3k - 1: its blue, green and
// red at 3k to 3k + 2, and one byte of no meaning at 3k - 1, which pixel k - 1 overwrites
// next. For k >= 1, 3k - 1 lies above 2k - 1, the last byte still to be read, so nothing is
// overwritten before it has been read.
void widen_pixels_in_place(std::size_t count) {
    for (std::size_t k = count; k-- > 1;) {
        std::uint32_t bytes =
            tables.low[pixel_buffer[2 * k]] | tables.high[pixel_buffer[2 * k + 1]];
        std::memcpy(pixel_buffer + 3 * k - 1, &bytes, 4);
    }
    if (count > 0) {
        unsigned low = pixel_buffer[0];
        unsigned high = pixel_buffer[1];
        widen_colour(low | high << 8, pixel_buffer);
    }
}

void write_rgb_bitmap(const std::string &archive_base, std::int32_t picture_index) {
    std::size_t width = static_cast<std::size_t>(image_width);
    std::size_t height = static_cast<std::size_t>(image_height);
    assert(3 * width * height <= pixel_buffer_size);
    std::size_t row_bytes = 3 * width;
    std::size_t padding = row_padding(row_bytes);
    widen_pixels_in_place(width * height);

    open_bitmap(archive_base, picture_index, "file create error![%s]\n");
    auto file_size = static_cast<std::uint32_t>((row_bytes + padding) * height + rgb_headers_size);
    put_bitmap_headers(file_size, rgb_headers_size, image_width, image_height, 24, 0);
    put_rows_bottom_up(row_bytes);
    close_bitmap();
}
