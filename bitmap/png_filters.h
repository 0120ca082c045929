// The PNG row filters (filter method 0): each row of a picture's bytes, behind its filter-type
// byte, as the PNG writer hands it to deflate. Internal to the bitmap writers.
#pragma once

#include "ar2bmp/ar2bmp.h"

#include <cstddef>
#include <cstdint>

namespace ar2bmp::detail {

// The rows of a palette picture as PNG packs them (for 16 colours the left pixel in the high
// four bits) behind the filter byte of none, in out; returns their size.
std::size_t plain_rows(const picture &p, std::uint8_t *out);

// height rows of row_size bytes each, stride bytes apart from rows, filtered row by row into
// out (each behind its filter byte); the row above the first is zero_row (row_size zeros).
// bpp is the bytes of a pixel: 3 for RGB, 1 for palette rows of either depth. candidates
// holds room for 3 * row_size bytes. Returns the size written. Takes the fastest way this
// processor has.
template <std::size_t bpp>
std::size_t adaptive_rows(const std::uint8_t *rows, std::size_t row_size, std::size_t height,
                          std::size_t stride, const std::uint8_t *zero_row,
                          std::uint8_t *candidates, std::uint8_t *out);

// The ways of filtering, which give the same bytes: one byte at a time, and on x86 processors
// 16 bytes at a time (SSE2).
enum class filter_path { portable, sse2 };

// Whether this build and this processor have the path.
bool filter_path_available(filter_path path);

// adaptive_rows by the given path, which must be available.
std::size_t adaptive_rows_by(filter_path path, std::size_t bpp, const std::uint8_t *rows,
                             std::size_t row_size, std::size_t height, std::size_t stride,
                             const std::uint8_t *zero_row, std::uint8_t *candidates,
                             std::uint8_t *out);

} // namespace ar2bmp::detail
