// A new picture in the stored form of the picture it replaces.
//
// 15-bit colour pictures take any colour; bit 15 of each stored word keeps its value. Palette
// pictures (16 or 256 colours) take an indexed picture whose palette is the stored one in its
// own order, every entry of it, index for index. Any other picture is matched colour by colour
// against the stored palette: a pixel keeps its stored index when that index has its colour,
// else takes the lowest index that has it, so that a file showing the stored picture gives the
// stored pixels whatever its palette, and an edit keeps the stored indices wherever the picture
// did not change. A colour the palette lacks takes the nearest entry when asked (map_colours);
// otherwise an indexed picture of at most the stored palette's entries goes in index for index,
// its palette replacing the stored entries where they differ (bit 15 kept, the entries past it
// left alone), where it has every entry or keeps the stored index of every pixel that shows
// its stored colour (a palette edited in place); any other picture is refused with the pixels
// and colours that are missing.
#include "archive/edit_convert.h"

#include "common/colour.h"
#include "common/little_endian.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace ar2bmp::detail {
namespace {

constexpr std::uint16_t colour_bits = 0x7FFF; // bit 15 is not a colour bit
// Stored indexes run from 0 to 255 at most, so -1 can't clash with a real one; this is why the
// lookup table is signed.
constexpr std::int16_t no_index = -1;

// k counts 16-bit words, not bytes: word 3 is read from bytes 6 and 7.
unsigned word_at(const std::uint8_t *bytes, std::size_t k) {
    return le16(bytes + 2 * k);
}

// Writes the low byte first, the order in which word_at reads it back.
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

// Writes one index and leaves its neighbour in a shared 4-bit byte as it was. With 4 bits the
// index must be below 16, since a larger one would spill into the other half. For example, writing
// 5 at x = 3 into a byte 0xA7 gives 0x57.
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
    // A 24-bit picture is held here as one 16-bit word per pixel, rows following each other
    // without padding, so the word number is y * width + x.
    if (p.bits == 24)
        return word_at(p.pixels.data(), static_cast<std::size_t>(y) * p.width + x) & colour_bits;
    return p.palette[index_at(p, x, y)] & colour_bits;
}

std::string size_text(std::uint64_t width, std::uint64_t height) {
    return std::to_string(width) + " x " + std::to_string(height);
}

// Needs both pictures to have the same size, which convert_picture checks first. The stored words
// are copied before the loop so that each word's old bit 15 can still be read when its colour is
// replaced: 0x8000 taking colour 0x1234 becomes 0x9234.
void to_colours(const picture &stored, const picture &image, stored_content &out) {
    out.pixels.assign(stored.pixels.begin(), stored.pixels.end());
    std::uint8_t *words = out.pixels.data();
    for (std::uint32_t y = 0; y < image.height; ++y)
        for (std::uint32_t x = 0; x < image.width; ++x) {
            std::size_t k = static_cast<std::size_t>(y) * image.width + x;
            put_word(words, k, colour_at(image, x, y) | (word_at(words, k) & 0x8000));
        }
}

// Needs image.palette to be no longer than the stored one. Since picture_problem holds each index
// below its picture's palette size, an 8-bit image with up to 16 entries then also fits a 4-bit
// stored picture.
void index_for_index(const picture &stored, const std::uint16_t *stored_palette,
                     const picture &image, stored_content &out) {
    std::copy(stored_palette, stored_palette + palette_block_entries, out.palette);
    for (std::size_t i = 0; i < image.palette.size(); ++i) {
        unsigned colour = image.palette[i] & colour_bits;
        // Entries that differ only in bit 15 count as equal, so they are neither rewritten nor
        // counted as changed.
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

// Whether the indexed picture's palette is the stored one's, entry for entry as far as it goes:
// then its indices mean the stored entries, even where two entries have one colour (a game may
// tell them apart, by cycling one of them).
bool keeps_palette_order(const std::uint16_t *stored_palette, const picture &image) {
    for (std::size_t i = 0; i < image.palette.size(); ++i)
        if ((image.palette[i] & colour_bits) != (stored_palette[i] & colour_bits))
            return false;
    return true;
}

// Whether taking the indexed picture index for index keeps the stored index of every pixel whose
// colour it keeps: then it edits the palette in place. A palette of the editor's own order
// (ImageMagick's) moves such pixels to other entries, which loses the stored order.
bool edits_palette_in_place(const picture &stored, const picture &image) {
    for (std::uint32_t y = 0; y < image.height; ++y)
        for (std::uint32_t x = 0; x < image.width; ++x) {
            unsigned index = index_at(image, x, y);
            if (index != index_at(stored, x, y) &&
                colour_at(image, x, y) == colour_at(stored, x, y))
                return false;
        }
    return true;
}

// A 15-bit colour's channels widened to 8 bits as the extractor writes them.
struct rgb8 {
    int r, g, b;
};

rgb8 widened(unsigned colour) {
    std::uint8_t c[3];
    detail::widen_colour(colour, c, detail::channel_order::red_green_blue);
    return {c[0], c[1], c[2]};
}

// 512 times the square of the weighted RGB distance ("redmean") of two colours, exactly:
// d^2 = (2 + rm/256) dR^2 + 4 dG^2 + (2 + (255 - rm)/256) dB^2, rm the mean red, scaled by 512
// so that the weights are whole numbers. Integers give every host the same nearest entry.
std::uint64_t distance_512(unsigned a, unsigned b) {
    rgb8 p = widened(a), q = widened(b);
    std::int64_t reds = p.r + q.r, dr = p.r - q.r, dg = p.g - q.g, db = p.b - q.b;
    return static_cast<std::uint64_t>((1024 + reds) * dr * dr + 2048 * dg * dg +
                                      (1534 - reds) * db * db);
}

// The stored entry nearest colour, the lower index on a tie, and its distance_512.
unsigned nearest_entry(const std::uint16_t *stored_palette, std::size_t entries, unsigned colour,
                       std::uint64_t &distance) {
    unsigned best = 0;
    distance = UINT64_MAX;
    for (std::size_t i = 0; i < entries; ++i) {
        std::uint64_t d = distance_512(colour, stored_palette[i] & colour_bits);
        if (d < distance) {
            distance = d;
            best = static_cast<unsigned>(i);
        }
    }
    return best;
}

// What the pass by colour met: the pixels of colours the palette lacks (refused or mapped).
struct colour_pass {
    std::size_t missing_pixels = 0;
    std::size_t missing_colours = 0;
    std::vector<put_result::pixel_colour> examples; // the first three colours, first pixels
    std::uint64_t largest_512 = 0;                  // map_colours: the largest distance_512
};

// The marks of a colour in lowest beyond its lowest index: not in the palette, first met at a
// pixel (counted once); or mapped to entry i, kept as mapped_base - i.
constexpr std::int16_t missing_mark = -2;
constexpr std::int16_t mapped_base = -3;

void note_missing(colour_pass &pass, std::int16_t &mark, std::uint32_t x, std::uint32_t y,
                  unsigned colour) {
    ++pass.missing_pixels;
    if (mark == missing_mark)
        return;
    mark = missing_mark;
    ++pass.missing_colours;
    if (pass.examples.size() < 3)
        pass.examples.push_back({x, y, static_cast<std::uint16_t>(colour)});
}

// The index a changed pixel of colour takes, or -1 when the palette lacks it and map is off.
int index_for(const picture &stored, const std::uint16_t *stored_palette, bool map,
              std::int16_t &mark, unsigned colour, colour_pass &pass) {
    if (mark >= 0)
        return mark;
    if (mark <= mapped_base) {
        ++pass.missing_pixels;
        return mapped_base - mark;
    }
    if (!map)
        return -1;
    std::uint64_t distance = 0;
    unsigned entry = nearest_entry(stored_palette, stored.palette.size(), colour, distance);
    pass.largest_512 = std::max(pass.largest_512, distance);
    ++pass.missing_colours;
    ++pass.missing_pixels;
    mark = static_cast<std::int16_t>(mapped_base - static_cast<int>(entry));
    return static_cast<int>(entry);
}

// Each pixel keeps its stored index when that index has its colour, else takes the lowest
// index that has it (or, with map, the nearest entry). False when a colour is missing.
bool by_colour(const picture &stored, const std::uint16_t *stored_palette, const picture &image,
               bool map, std::int16_t *lowest, stored_content &out, colour_pass &pass) {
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
            int index = index_for(stored, stored_palette, map, lowest[colour], colour, pass);
            if (index < 0) {
                note_missing(pass, lowest[colour], x, y, colour);
                continue;
            }
            set_index(out.pixels.data(), stored.row_bytes(), stored.bits, x, y,
                      static_cast<unsigned>(index));
        }
    return map || pass.missing_pixels == 0;
}

std::string hex_colour(unsigned colour) {
    rgb8 c = widened(colour);
    char text[8];
    std::snprintf(text, sizeof text, "#%02X%02X%02X", static_cast<unsigned>(c.r),
                  static_cast<unsigned>(c.g), static_cast<unsigned>(c.b));
    return text;
}

// "has 37 pixels in 5 colours that its palette lacks: #F8F8F8 at (2, 3), ... and 2 more".
void refuse_colours(const colour_pass &pass, put_result &result) {
    const put_result::pixel_colour &first = pass.examples.front();
    result.why = status::not_in_palette;
    result.x = first.x;
    result.y = first.y;
    result.colour = first.colour;
    result.pixels_not_in_palette = pass.missing_pixels;
    result.colours_not_in_palette = pass.missing_colours;
    result.missing_colours = pass.examples;
    std::string text = "has " + std::to_string(pass.missing_pixels) +
                       (pass.missing_pixels == 1 ? " pixel" : " pixels") + " in " +
                       std::to_string(pass.missing_colours) +
                       (pass.missing_colours == 1 ? " colour" : " colours") +
                       " that its palette lacks: ";
    for (std::size_t i = 0; i < pass.examples.size(); ++i) {
        const put_result::pixel_colour &e = pass.examples[i];
        bool last = i + 1 == pass.examples.size() && pass.missing_colours == pass.examples.size();
        text += (i == 0 ? ""
                 : last ? " and "
                        : ", ") +
                hex_colour(e.colour) + " at (" + std::to_string(e.x) + ", " + std::to_string(e.y) +
                ")";
    }
    if (pass.missing_colours > pass.examples.size())
        text += " and " + std::to_string(pass.missing_colours - pass.examples.size()) + " more";
    result.reason = text;
}

} // namespace

// palette_entries_changed is not compared: two results with the same pixels and palette are equal
// however they came about.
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
                     const picture &image, bool map_colours, std::int16_t *lowest,
                     stored_content &out, put_result &result) {
    out.palette_entries_changed = 0;
    if (image.width != stored.width || image.height != stored.height) {
        result.why = status::size_mismatch;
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
    bool indexed_fits = image.bits != 24 && image.palette.size() <= stored.palette.size();
    if (indexed_fits && image.palette.size() == stored.palette.size() &&
        keeps_palette_order(stored_palette, image)) {
        index_for_index(stored, stored_palette, image, out);
        return true;
    }
    colour_pass pass;
    if (by_colour(stored, stored_palette, image, map_colours, lowest, out, pass)) {
        if (map_colours && pass.missing_pixels > 0) {
            result.pixels_mapped = pass.missing_pixels;
            result.largest_distance = std::sqrt(static_cast<double>(pass.largest_512) / 512.0);
        }
        return true;
    }
    // An indexed file of colours of its own, not asked to be mapped: its palette is taken where
    // it has every entry (an editor that kept the palette), or edits it in place.
    if (indexed_fits &&
        (image.palette.size() == stored.palette.size() || edits_palette_in_place(stored, image))) {
        index_for_index(stored, stored_palette, image, out);
        return true;
    }
    refuse_colours(pass, result);
    return false;
}

} // namespace ar2bmp::detail
