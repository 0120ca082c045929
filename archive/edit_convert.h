// The editor's conversion of a new picture into the stored form of the picture it replaces.
#pragma once

#include "ar2bmp/edit.h"
#include "archive/record_format.h"

#include <cstdint>
#include <string>
#include <vector>

namespace ar2bmp::detail {

// What a replaced picture's record must hold.
struct stored_content {
    std::vector<std::uint8_t> pixels; // as the picture's layout has them (bit 15 as stored)
    std::uint16_t palette[palette_block_entries] = {}; // palette pictures: the whole block
    std::size_t palette_entries_changed = 0;
    bool operator==(const stored_content &other) const;
};

// Why a caller's picture breaks its own layout (sizes, bits, palette, indices), or "".
std::string picture_problem(const picture &p);

// Converts image into the stored form of stored, whose palette block holds stored_palette;
// map_colours gives a colour the palette lacks the nearest entry (result's pixels_mapped and
// largest_distance say how many and how far). lowest is scratch of 32768 entries. False, with
// result's problem and details set, when the image cannot take that form (sizes differ,
// colours not in the palette).
bool convert_picture(const picture &stored, const std::uint16_t *stored_palette,
                     const picture &image, bool map_colours, std::int16_t *lowest,
                     stored_content &out, put_result &result);

} // namespace ar2bmp::detail
