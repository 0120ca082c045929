// What the row filter's vector form shares with the rest of it: the three filtered forms of a
// row with the magnitudes of all four, and the kernel that fills them over a span of the row.
// Kept free of the library's headers, since the kernel's file is compiled for another
// instruction set and must not make inline code that the rest of the library could link.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ar2bmp::detail {

// Indexed by filter type: 0 none, 1 sub, 2 up, 4 Paeth (3, average, is never tried).
struct row_forms {
    std::uint8_t *bytes[5]; // the filtered row of sub, up and Paeth, each of the row's size
    std::uint32_t cost[5];  // the sums of the forms' bytes read as signed, without signs
};

// Filters row[x] for x from begin (at least bpp: the first pixel's bytes, without left
// neighbours, are the caller's) to the row's end, prior being the row above: stores the three
// forms and adds to their costs and to the row's own. A row shorter than bpp bytes and one
// vector (16 bytes) is left as it is. Returns the x reached: size, or begin for such a row.
std::size_t filter_span_sse2(const std::uint8_t *row, const std::uint8_t *prior, std::size_t bpp,
                             std::size_t begin, std::size_t size, row_forms &forms);

} // namespace ar2bmp::detail
