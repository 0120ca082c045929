// The naming of bitmaps, and the output and layout that both kinds of bitmap share.
//
// Bitmap names: program_dir, the archive's base name, two index characters, ".BMP". The
// characters come from picture_index / 16 and picture_index % 16: a value d becomes the
// character 48 + d, plus 7 when that is above "9". Indices 0-255 give "00" to "FF" and
// 256-575 continue "G0" to "ZF". From 576 on that rule would give punctuation, so those
// indices are written as three or more uppercase hexadecimal digits ("240" for 576): longer
// than two characters, they cannot meet a name of the two-character range.
#include "bitmap/bitmap.h"
#include "common/state.h"

#include <cstdio>
#include <cstring>

constexpr std::int32_t two_character_indices = 36 * 16;

static const unsigned char zero_bytes[4] = {0, 0, 0, 0};

// The bitmap's bytes gather here and reach output_file in pieces of this size, so that a row
// costs a copy and not a call into the stream.
static unsigned char output_block[1 << 18];
static std::size_t output_used = 0; // bytes of output_block not yet handed to output_file

static char index_character(std::int32_t value) {
    char c = static_cast<char>('0' + value);
    return c > '9' ? static_cast<char>(c + 7) : c;
}

std::string index_characters(std::int32_t picture_index) {
    if (picture_index >= 0 && picture_index < two_character_indices)
        return {index_character(picture_index / 16), index_character(picture_index % 16)};
    std::string digits;
    for (auto rest = static_cast<std::uint32_t>(picture_index); rest > 0 || digits.size() < 3;
         rest /= 16)
        digits.insert(digits.begin(), "0123456789ABCDEF"[rest % 16]);
    return digits;
}

void bitmap_name(std::string &name, const std::string &archive_base, std::int32_t picture_index) {
    name = program_dir;
    name += archive_base;
    name += index_characters(picture_index);
    name += ".BMP";
}

void flush_output() {
    if (output_used > 0)
        std::fwrite(output_block, 1, output_used, output_file);
    output_used = 0;
}

void put_u16(unsigned value) {
    const unsigned char bytes[2] = {static_cast<unsigned char>(value & 0xFF),
                                    static_cast<unsigned char>(value >> 8 & 0xFF)};
    put_bytes(bytes, 2); // least significant byte first
}

void put_u32(std::uint32_t value) {
    put_u16(value & 0xFFFF);
    put_u16(value >> 16);
}

void put_bytes(const unsigned char *bytes, std::size_t count) {
    while (count > 0) {
        if (output_used == sizeof output_block)
            flush_output();
        std::size_t room = sizeof output_block - output_used;
        std::size_t piece = count < room ? count : room;
        std::memcpy(output_block + output_used, bytes, piece);
        output_used += piece;
        bytes += piece;
        count -= piece;
    }
}

void put_zeros(std::size_t count) {
    put_bytes(zero_bytes, count);
}

void put_bitmap_headers(std::uint32_t file_size, std::uint32_t pixel_offset, std::int32_t width,
                        std::int32_t height, unsigned bits_per_pixel, std::uint32_t colours_used) {
    put_u16(0x4D42);                             //  0 signature "BM"
    put_u32(file_size);                          //  2 file size
    put_u32(0);                                  //  6 two reserved 16-bit fields
    put_u32(pixel_offset);                       // 10 offset of the pixel data
    put_u32(40);                                 // 14 info header size
    put_u32(static_cast<std::uint32_t>(width));  // 18 width
    put_u32(static_cast<std::uint32_t>(height)); // 22 height, positive: rows stored bottom-up
    put_u16(1);                                  // 26 planes
    put_u16(bits_per_pixel);                     // 28 bits per pixel
    put_u32(0);                                  // 30 compression: none
    put_u32(0);                                  // 34 image size
    put_u32(0);                                  // 38 horizontal resolution
    put_u32(0);                                  // 42 vertical resolution
    put_u32(colours_used);                       // 46 colours used
    put_u32(0);                                  // 50 important colours
}

void put_rows_bottom_up(std::size_t row_bytes) {
    std::size_t padding = row_padding(row_bytes);
    for (std::size_t row = static_cast<std::size_t>(image_height); row-- > 0;) {
        put_bytes(pixel_buffer + row * row_bytes, row_bytes);
        put_zeros(padding);
    }
}
