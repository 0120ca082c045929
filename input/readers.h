// The picture file readers' inner parts: one bounded reader of the file's bytes, the cut of
// channels to five bits, and the two readers the entry point chooses between.
#pragma once

#include "ar2bmp/edit.h"
#include "common/little_endian.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace ar2bmp::detail {

// The one way into a picture file's bytes: every read is checked against the file's length
// (BMP fields are little-endian).
using file_view = bounded_bytes;

// A channel of bits bits (0-16) cut to five: its top five bits, or a narrower channel scaled
// up. cut is set when bits below the top five were not zero, except in a 16-bit channel that
// is an 8-bit one widened (its byte repeated, v * 257) whose byte has its low three bits clear:
// that is the 8-bit value of a 5-bit colour, as the extractor writes it, and loses nothing.
inline unsigned channel_to_5(std::uint32_t value, unsigned bits, bool &cut) {
    if (bits == 0)
        return 0;
    if (bits >= 5) {
        std::uint32_t low = value & ((std::uint32_t{1} << (bits - 5)) - 1);
        auto top = static_cast<unsigned>(value >> (bits - 5));
        if (low != 0 && !(bits == 16 && value == (top << 3) * 257u))
            cut = true;
        return top;
    }
    std::uint32_t top = (std::uint32_t{1} << bits) - 1;
    return static_cast<unsigned>((value * 31 + top / 2) / top);
}

// A 15-bit colour from 8-bit channels: red in bits 0-4, green 5-9, blue 10-14.
inline std::uint16_t colour_of(unsigned red, unsigned green, unsigned blue, bool &cut) {
    unsigned r = channel_to_5(red, 8, cut);
    unsigned g = channel_to_5(green, 8, cut);
    unsigned b = channel_to_5(blue, 8, cut);
    return static_cast<std::uint16_t>(r | g << 5 | b << 10);
}

// Sets out.picture's size and layout (bits 24: two bytes a pixel; bits 8: one) and makes
// room for its pixels. The caller has checked width * height against picture_file_pixels.
void start_picture(picture_file &out, std::uint32_t width, std::uint32_t height, int bits);

// Records the first failure: status bad_picture_file with out.reason = "BMP: " + why.
status damaged(picture_file &out, const char *format, const std::string &why);

// Stores pixel k of a colour picture from its channels (red, green, blue, alpha) of bits bits
// each: cut to 15 bits, counted in pixels_cut when low bits were lost, transparency noted.
void put_pixel(picture_file &out, std::size_t k, const std::uint32_t c[4], unsigned bits);

// Checks a picture's size before anything is decoded; ok or bad_picture_file.
status check_size(picture_file &out, const char *format, std::uint64_t width, std::uint64_t height);

// Why a PNG file's chunks (after its signature) are damaged: a chunk cut short, IEND missing
// or cut short ("end of stream"), a CRC that disagrees; "" when they are whole up to IEND.
std::string png_chunk_problem(file_view file);

status read_bmp(file_view file, picture_file &out);
status read_png(file_view file, picture_file &out);

} // namespace ar2bmp::detail
