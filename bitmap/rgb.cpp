// The 24-bit bitmap of a 15-bit colour picture.
//
// File layout: the 54 header bytes (pixel data at offset 54, 24 bits per pixel, no colour
// table), then the rows bottom-up, each 3 * W bytes of blue, green, red and zero padding to a
// multiple of 4. File size 3 * W * H + padding * H + 54.
#include "bitmap/bitmap.h"
#include "common/state.h"

#include <cassert>

constexpr std::uint32_t rgb_headers_size = 54;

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
