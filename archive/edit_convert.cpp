// A new picture in the stored form of the picture it replaces.
//
// 15-bit colour pictures take any colour; bit 15 of each stored word keeps its value. Palette
// pictures (16 or 256 colours) take an indexed picture with at most that many entries index
// for index, its palette replacing the stored entries where they differ (bit 15 kept, the
// entries past it left alone), unless its palette was reordered or shortened and it shows the
// stored picture with stored colours only; any other picture is matched colour by colour
// against the stored palette: a pixel keeps its stored index when that index has its colour,
// else takes the lowest index that has it.
#include "archive/edit_convert.h"

#include "common/little_endian.h"

#include <algorithm>
#include <cstdio>

namespace ar2bmp::detail {
namespace {

constexpr std::uint16_t colour_bits = 0x7FFF; // bit 15 is not a colour bit
constexpr std::int16_t no_index = -1;

unsigned word_at(const std::uint8_t *bytes, std::size_t k) {
    return le16(bytes + 2 * k);
}

void put_word(std::uint8_t *bytes, std::size_t k, unsigned value) {
    bytes[2 * k] = static_cast<std::uint8_t>(value & 0xFF);
    bytes[2 * k + 1] = static_cast<std::uint8_t>(value >> 8);
}

// Pixel x of row y of a palette picture: its index.
unsigned index_at(const picture &p, std::uint32_t x, std::uint32_t y) {
    std::size_t row = static_cast<std::size_t>(y) * p.row_bytes();
    if (p.bits == 8)
        return p.pixels[row + x];
    unsigned byte = p.pixels[row + x / 2];
    return x % 2 == 0 ? byte & 0x0F : byte >> 4; // the left pixel in the low four bits
}

void set_index(std::uint8_t *pixels, std::size_t row_bytes, int bits, std::uint32_t x,
               std::uint32_t y, unsigned index) {
    std::size_t row = static_cast<std::size_t>(y) * row_bytes;
    if (bits == 8) {
        pixels[row + x] = static_cast<std::uint8_t>(index);
        return;
    }
    std::uint8_t &byte = pixels[row + x / 2];
    if (x % 2 == 0)
        byte = static_cast<std::uint8_t>((byte & 0xF0) | index);
    else
        byte = static_cast<std::uint8_t>((byte & 0x0F) | index << 4);
}

// The 15-bit colour of pixel (x, y) of any picture.
unsigned colour_at(const picture &p, std::uint32_t x, std::uint32_t y) {
    if (p.bits == 24)
        return word_at(p.pixels.data(), static_cast<std::size_t>(y) * p.width + x) & colour_bits;
    return p.palette[index_at(p, x, y)] & colour_bits;
}

std::string size_text(std::uint64_t width, std::uint64_t height) {
    return std::to_string(width) + " x " + std::to_string(height);
}

void to_colours(const picture &stored, const picture &image, stored_content &out) {
    out.pixels.assign(stored.pixels.begin(), stored.pixels.end());
    std::uint8_t *words = out.pixels.data();
    for (std::uint32_t y = 0; y < image.height; ++y)
        for (std::uint32_t x = 0; x < image.width; ++x) {
            std::size_t k = static_cast<std::size_t>(y) * image.width + x;
            put_word(words, k, colour_at(image, x, y) | (word_at(words, k) & 0x8000));
        }
}

void index_for_index(const picture &stored, const std::uint16_t *stored_palette,
                     const picture &image, stored_content &out) {
    std::copy(stored_palette, stored_palette + palette_block_entries, out.palette);
    for (std::size_t i = 0; i < image.palette.size(); ++i) {
        unsigned colour = image.palette[i] & colour_bits;
        if ((stored_palette[i] & colour_bits) == colour)
            continue;
        out.palette[i] = static_cast<std::uint16_t>(colour | (stored_palette[i] & 0x8000));
        ++out.palette_entries_changed;
    }
    out.pixels.assign(stored.pixels.size(), 0);
    for (std::uint32_t y = 0; y < image.height; ++y)
        for (std::uint32_t x = 0; x < image.width; ++x)
            set_index(out.pixels.data(), stored.row_bytes(), stored.bits, x, y,
                      index_at(image, x, y));
}

// Whether an indexed picture shows the stored one: each pixel in the colour the stored pixel
// has, and a palette of stored colours only (an editor or optimiser that reorders or shortens
// the palette saves the same picture so). lowest is scratch of 32768 entries.
bool shows_stored(const picture &stored, const std::uint16_t *stored_palette, const picture &image,
                  std::int16_t *lowest) {
    std::fill(lowest, lowest + 32768, no_index);
    for (std::size_t i = 0; i < stored.palette.size(); ++i)
        lowest[stored_palette[i] & colour_bits] = static_cast<std::int16_t>(i);
    for (std::uint16_t c : image.palette)
        if (lowest[c & colour_bits] == no_index)
            return false;
    for (std::uint32_t y = 0; y < image.height; ++y)
        for (std::uint32_t x = 0; x < image.width; ++x)
            if (colour_at(image, x, y) != (stored_palette[index_at(stored, x, y)] & colour_bits))
                return false;
    return true;
}

// Whether the indexed picture's palette is the stored one's, entry for entry as far as it goes:
// then its indices mean the stored entries, even where two entries have one colour (a game may
// tell them apart, by cycling one of them).
bool keeps_palette_order(const std::uint16_t *stored_palette, const picture &image) {
    for (std::size_t i = 0; i < image.palette.size(); ++i)
        if ((image.palette[i] & colour_bits) != (stored_palette[i] & colour_bits))
            return false;
    return true;
}

bool by_colour(const picture &stored, const std::uint16_t *stored_palette, const picture &image,
               std::int16_t *lowest, stored_content &out, put_result &result) {
    std::copy(stored_palette, stored_palette + palette_block_entries, out.palette);
    std::fill(lowest, lowest + 32768, no_index);
    for (std::size_t i = stored.palette.size(); i-- > 0;)
        lowest[stored_palette[i] & colour_bits] = static_cast<std::int16_t>(i);
    out.pixels.assign(stored.pixels.begin(), stored.pixels.end());
    for (std::uint32_t y = 0; y < image.height; ++y)
        for (std::uint32_t x = 0; x < image.width; ++x) {
            unsigned colour = colour_at(image, x, y);
            unsigned old_index = index_at(stored, x, y);
            if ((stored_palette[old_index] & colour_bits) == colour)
                continue;
            if (lowest[colour] == no_index) {
                result.why = put_result::problem::not_in_palette;
                result.x = x;
                result.y = y;
                result.colour = static_cast<std::uint16_t>(colour);
                char hex[8];
                std::snprintf(hex, sizeof hex, "%04X", colour);
                result.reason = "has no colour 0x" + std::string(hex) +
                                " in its palette, which the new picture has at pixel (" +
                                std::to_string(x) + ", " + std::to_string(y) + ")";
                return false;
            }
            set_index(out.pixels.data(), stored.row_bytes(), stored.bits, x, y,
                      static_cast<unsigned>(lowest[colour]));
        }
    return true;
}

} // namespace

bool stored_content::operator==(const stored_content &other) const {
    return pixels == other.pixels &&
           std::equal(palette, palette + palette_block_entries, other.palette);
}

std::string picture_problem(const picture &p) {
    if (p.bits != 24 && p.bits != 8 && p.bits != 4)
        return "bits per pixel " + std::to_string(p.bits) + " (24, 8 or 4 are taken)";
    if (p.bits == 4 && p.width % 2 != 0)
        return "4 bits per pixel and an odd width, " + std::to_string(p.width);
    std::uint64_t bytes = std::uint64_t{p.row_bytes()} * p.height;
    if (p.pixels.size() != bytes)
        return std::to_string(p.pixels.size()) + " pixel bytes for a " +
               size_text(p.width, p.height) + " picture of " + std::to_string(p.bits) +
               " bits, which takes " + std::to_string(bytes);
    if (p.bits == 24)
        return "";
    std::size_t limit = p.bits == 8 ? 256 : 16;
    if (p.palette.empty() || p.palette.size() > limit)
        return "a palette of " + std::to_string(p.palette.size()) + " entries for " +
               std::to_string(p.bits) + " bits per pixel";
    for (std::uint32_t y = 0; y < p.height; ++y)
        for (std::uint32_t x = 0; x < p.width; ++x)
            if (index_at(p, x, y) >= p.palette.size())
                return "a pixel at (" + std::to_string(x) + ", " + std::to_string(y) +
                       ") of index " + std::to_string(index_at(p, x, y)) + ", past its " +
                       std::to_string(p.palette.size()) + " palette entries";
    return "";
}

bool convert_picture(const picture &stored, const std::uint16_t *stored_palette,
                     const picture &image, std::int16_t *lowest, stored_content &out,
                     put_result &result) {
    out.palette_entries_changed = 0;
    if (image.width != stored.width || image.height != stored.height) {
        result.why = put_result::problem::size_mismatch;
        result.stored_width = stored.width;
        result.stored_height = stored.height;
        result.new_width = image.width;
        result.new_height = image.height;
        result.reason = "is " + size_text(stored.width, stored.height) + ", the new picture " +
                        size_text(image.width, image.height);
        return false;
    }
    if (stored.bits == 24) {
        to_colours(stored, image, out);
        return true;
    }
    // An indexed picture whose palette was reordered or shortened but that shows the stored
    // one keeps the stored indices and palette (by colour, every pixel keeps its index), not
    // the order of the file's palette.
    if (image.bits != 24 && image.palette.size() <= stored.palette.size() &&
        (keeps_palette_order(stored_palette, image) ||
         !shows_stored(stored, stored_palette, image, lowest))) {
        index_for_index(stored, stored_palette, image, out);
        return true;
    }
    return by_colour(stored, stored_palette, image, lowest, out, result);
}

} // namespace ar2bmp::detail
