// Bitmap output: the two writers of the current picture and the helpers they share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Writes pixel_buffer's image_width x image_height 15-bit colours as a 24-bit bitmap,
// widening them to 3 bytes in place first. Ends the process if the file cannot be written.
void write_rgb_bitmap(const std::string &archive_base, std::int32_t picture_index);

// Writes pixel_buffer's colour indices (one byte per pixel for 256 colours, two pixels per
// byte, left one low, for 16) with the palette in palette_store as an 8-bit or 4-bit bitmap.
void write_indexed_bitmap(const std::string &archive_base, std::int32_t picture_index, int colours);

// The two index characters of picture_index, as the bitmap names use them.
std::string index_characters(std::int32_t picture_index);

// Widens the first count 15-bit colours of pixel_buffer to 3 bytes each, in place.
void widen_pixels_in_place(std::size_t count);

// The bitmap's full name: program_dir, the archive's base name, the index characters, ".BMP".
void bitmap_name(std::string &name, const std::string &archive_base, std::int32_t picture_index);

// Widens a 15-bit colour (bits 0-4 red, 5-9 green, 10-14 blue; bit 15 ignored) to blue,
// green, red bytes, each 5-bit value shifted left by 3.
inline void widen_colour(unsigned colour, unsigned char *blue_green_red) {
    blue_green_red[0] = static_cast<unsigned char>((colour & 0x7C00) >> 7);
    blue_green_red[1] = static_cast<unsigned char>((colour & 0x03E0) >> 2);
    blue_green_red[2] = static_cast<unsigned char>((colour & 0x001F) << 3);
}

// The bitmap file being written, in output_file (bitmap/file.cpp). open_bitmap creates it
// under bitmap_name; a file that cannot be created ends the process with create_message.
// close_bitmap fails with "file write error!" and removes the file when any write or the
// close failed.
void open_bitmap(const std::string &archive_base, std::int32_t picture_index,
                 const char *create_message);
void put_u16(unsigned value);
void put_u32(std::uint32_t value);
void put_bytes(const unsigned char *bytes, std::size_t count);
void put_zeros(std::size_t count);
// Hands the bytes gathered so far to output_file; close_bitmap does it first.
void flush_output();
void close_bitmap();

// The 14-byte file header and 40-byte info header of an uncompressed bottom-up bitmap.
void put_bitmap_headers(std::uint32_t file_size, std::uint32_t pixel_offset, std::int32_t width,
                        std::int32_t height, unsigned bits_per_pixel, std::uint32_t colours_used);

// Writes image_height rows of row_bytes each from pixel_buffer, bottom row first, each padded
// with zeros to a multiple of 4 bytes.
void put_rows_bottom_up(std::size_t row_bytes);

// Zero bytes that pad a row of row_bytes to a multiple of 4.
inline std::size_t row_padding(std::size_t row_bytes) {
    return (4 - row_bytes % 4) % 4;
}
