// The 8-bit and 4-bit bitmaps of a compressed picture.
//
// File layout: the 54 header bytes, a colour table of K entries (blue, green, red, 0) from
// the first K 15-bit colours of palette_store, then the rows bottom-up, each R bytes and zero
// padding to a multiple of 4. K = 256 with R = W at 8 bits per pixel, or K = 16 with R = W / 2
// at 4 bits per pixel, where the bitmap wants the left pixel of a byte in the high four bits.
// Pixel data at 54 + 4 * K; file size 4 * K + (R + padding) * H + 54.
#include "bitmap/bitmap.h"
#include "common/state.h"

#include <cassert>

constexpr std::uint32_t headers_size = 54;

static void swap_nibbles_in_place(std::size_t count) {
    unsigned char *pixels = pixel_buffer; // a local pointer, which the stores cannot change
    for (std::size_t i = 0; i < count; ++i) {
        unsigned byte = pixels[i];
        pixels[i] = static_cast<unsigned char>((byte << 4 | byte >> 4) & 0xFF);
    }
}

static void put_colour_table(unsigned colours) {
    for (unsigned i = 0; i < colours; ++i) {
        unsigned low = palette_store[2 * i];
        unsigned high = palette_store[2 * i + 1];
        unsigned char entry[4] = {0, 0, 0, 0};
        widen_colour(low | high << 8, entry);
        put_bytes(entry, 4);
    }
}

void write_indexed_bitmap(const std::string &archive_base, std::int32_t picture_index,
                          int colours) {
    bool sixteen = colours == 16;
    std::size_t width = static_cast<std::size_t>(image_width);
    std::size_t height = static_cast<std::size_t>(image_height);
    std::size_t row_bytes = sixteen ? width / 2 : width;
    std::size_t padding = row_padding(row_bytes);
    assert((row_bytes + padding) * height <= pixel_buffer_size);
    if (sixteen)
        swap_nibbles_in_place(row_bytes * height);

    open_bitmap(archive_base, picture_index, "file create errror.[%s]\n");
    unsigned table_size = 4 * static_cast<unsigned>(colours);
    auto file_size =
        static_cast<std::uint32_t>((row_bytes + padding) * height + table_size + headers_size);
    put_bitmap_headers(file_size, headers_size + table_size, image_width, image_height,
                       sixteen ? 4 : 8, static_cast<std::uint32_t>(colours));
    put_colour_table(static_cast<unsigned>(colours));
    put_rows_bottom_up(row_bytes);
    close_bitmap();
}
