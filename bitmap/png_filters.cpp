// The PNG row filters. For each row, of none, up, sub and Paeth tried in that order, the first
// whose output has the smallest sum of absolute values (read as signed bytes); a row whose sum
// is 0 tries no further.
#include "bitmap/png_filters.h"

#include <cstdlib>
#include <cstring>

namespace ar2bmp::detail {

namespace {

int paeth(int left, int up, int up_left) {
    // The predictor nearest to left + up - up_left; ties go to left, then up.
    int to_left = std::abs(up - up_left);
    int to_up = std::abs(left - up_left);
    int to_up_left = std::abs(left + up - 2 * up_left);
    return to_left <= to_up && to_left <= to_up_left ? left : to_up <= to_up_left ? up : up_left;
}

// The prediction of filter type 1 (sub), 2 (up) or 4 (Paeth).
template <int type> int predict(int left, int up, int up_left) {
    if constexpr (type == 1)
        return left;
    else if constexpr (type == 2)
        return up;
    else
        return paeth(left, up, up_left);
}

// One filter over a row of bytes, the row above being prior (all zero above the top row):
// out[x] = row[x] minus the prediction from left (x - bpp), up and up-left, where bpp is the
// bytes of a pixel, at least 1 (3 for RGB, 1 for palette pictures of either depth). The first
// pixel has no left neighbours, which count as zero.
template <int type, std::size_t bpp>
void apply_filter(const std::uint8_t *row, const std::uint8_t *prior, std::size_t size,
                  std::uint8_t *out) {
    std::size_t first = size < bpp ? size : bpp;
    for (std::size_t x = 0; x < first; ++x)
        out[x] = static_cast<std::uint8_t>(row[x] - predict<type>(0, prior[x], 0));
    for (std::size_t x = bpp; x < size; ++x)
        out[x] = static_cast<std::uint8_t>(row[x] -
                                           predict<type>(row[x - bpp], prior[x], prior[x - bpp]));
}

// The sum of the filtered bytes read as signed values, without their signs: the usual
// measure for choosing a filter, small where the prediction was good.
std::uint32_t magnitude(const std::uint8_t *bytes, std::size_t size) {
    std::uint32_t sum = 0; // at most 128 * 3 * 65535
    for (std::size_t x = 0; x < size; ++x) {
        std::uint8_t b = bytes[x];
        sum += b < 128 ? b : static_cast<std::uint8_t>(0 - b);
    }
    return sum;
}

// Filters one row into out (its filter byte first): none, up, sub, Paeth, in that order, the
// first of the least magnitude; candidates holds room for the forms of the row.
template <std::size_t bpp>
void filter_row(const std::uint8_t *row, const std::uint8_t *prior, std::size_t size,
                std::uint8_t *candidates, std::uint8_t *out) {
    std::uint8_t *forms[5] = {nullptr, candidates, candidates + size, nullptr,
                              candidates + 2 * size};
    int best = 0;
    std::uint32_t least = magnitude(row, size);
    for (int type : {2, 1, 4}) {
        if (least == 0)
            break;
        if (type == 2)
            apply_filter<2, bpp>(row, prior, size, forms[type]);
        else if (type == 1)
            apply_filter<1, bpp>(row, prior, size, forms[type]);
        else
            apply_filter<4, bpp>(row, prior, size, forms[type]);
        std::uint32_t cost = magnitude(forms[type], size);
        if (cost < least) {
            least = cost;
            best = type;
        }
    }
    out[0] = static_cast<std::uint8_t>(best);
    std::memcpy(out + 1, best == 0 ? row : forms[best], size);
}

} // namespace

std::size_t plain_rows(const picture &p, std::uint8_t *out) {
    std::size_t row_size = p.row_bytes();
    for (std::size_t y = 0; y < p.height; ++y) {
        const std::uint8_t *row = p.pixels.data() + y * row_size;
        *out++ = 0;
        if (p.bits == 4) {
            for (std::size_t x = 0; x < row_size; ++x)
                out[x] = static_cast<std::uint8_t>((row[x] << 4 | row[x] >> 4) & 0xFF);
        } else {
            std::memcpy(out, row, row_size);
        }
        out += row_size;
    }
    return (1 + row_size) * p.height;
}

template <std::size_t bpp>
std::size_t adaptive_rows(const std::uint8_t *rows, std::size_t row_size, std::size_t height,
                          std::size_t stride, const std::uint8_t *zero_row,
                          std::uint8_t *candidates, std::uint8_t *out) {
    for (std::size_t y = 0; y < height; ++y)
        filter_row<bpp>(rows + y * stride, y > 0 ? rows + (y - 1) * stride : zero_row, row_size,
                        candidates, out + y * (1 + row_size));
    return (1 + row_size) * height;
}

template std::size_t adaptive_rows<1>(const std::uint8_t *, std::size_t, std::size_t, std::size_t,
                                      const std::uint8_t *, std::uint8_t *, std::uint8_t *);
template std::size_t adaptive_rows<3>(const std::uint8_t *, std::size_t, std::size_t, std::size_t,
                                      const std::uint8_t *, std::uint8_t *, std::uint8_t *);

} // namespace ar2bmp::detail
