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

constexpr std::size_t widen_block = 512; // pixels

// Each bit of a 15-bit colour lands in one bit of the blue, green, red bytes, so the widened
// colour is the bytewise OR of its two bytes widened apart. The tables hold those 3-byte
// halves (and a zero fourth byte) in memory order.
struct widen_tables {
    std::uint32_t low[256];
    std::uint32_t high[256];
};

static widen_tables make_widen_tables() {
    widen_tables t;
    for (unsigned i = 0; i < 256; ++i) {
        unsigned char bytes[4] = {0, 0, 0, 0};
        widen_colour(i, bytes);
        std::memcpy(&t.low[i], bytes, 4);
        widen_colour(i << 8, bytes);
        std::memcpy(&t.high[i], bytes, 4);
    }
    return t;
}

static const widen_tables tables = make_widen_tables();

// Widens a block of pixels whose 2-byte colours have been copied out to from. Every pixel
// but the last is stored as 4 bytes, the fourth of which the next pixel overwrites.
static void widen_block_to(const unsigned char *from, std::size_t count, unsigned char *to) {
    for (std::size_t i = 0; i + 1 < count; ++i) {
        std::uint32_t bgr = tables.low[from[2 * i]] | tables.high[from[2 * i + 1]];
        std::memcpy(to + 3 * i, &bgr, 4);
    }
    std::uint32_t bgr = tables.low[from[2 * count - 2]] | tables.high[from[2 * count - 1]];
    std::memcpy(to + 3 * (count - 1), &bgr, 3);
}

// Widens count 2-byte pixels to 3 bytes inside pixel_buffer, from the last block down. A
// block's colours are copied out before its 3-byte results are written; the results of the
// block starting at pixel k begin at byte 3k, never below 2k, where the colours of the
// pixels before it end, so nothing is overwritten before it has been read.
void widen_pixels_in_place(std::size_t count) {
    unsigned char colours[2 * widen_block];
    for (std::size_t end = count; end > 0;) {
        std::size_t start = end > widen_block ? end - widen_block : 0;
        std::memcpy(colours, pixel_buffer + 2 * start, 2 * (end - start));
        widen_block_to(colours, end - start, pixel_buffer + 3 * start);
        end = start;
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
