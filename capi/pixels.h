// The C interface's conversion of pictures to 8-bit red, green, blue, alpha, shared by its
// decoding and by the benchmark that measures the C++ interface doing the same.
#pragma once

#include "ar2bmp/ar2bmp.h"

#include <cstddef>
#include <cstdint>

namespace ar2bmp::capi {

// A 15-bit colour as four bytes: each channel widened by a shift left by 3, alpha 255.
void rgba_of(unsigned colour, std::uint8_t *out);

// A palette picture's colours, four bytes each, into out.
void palette_rgba(const picture &p, std::uint8_t *out);

// Every row of a picture with pixels, top first, row y at out + y * stride (at least
// 4 * width).
void rgba_rows(const picture &p, std::uint8_t *out, std::size_t stride);

} // namespace ar2bmp::capi
