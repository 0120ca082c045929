// The PNG row filters. For each row, of none, up, sub and Paeth tried in that order, the first
// whose output has the smallest sum of absolute values (read as signed bytes). All four are
// made in one pass over the row, with their sums; the winner is copied out. A row whose first
// form sums to 0 could try no further, but every form in the pass costs less than a second
// pass would.
#include "bitmap/png_filters.h"

#include "bitmap/png_filters_span.h"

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

// The filtered byte read as signed, without its sign.
std::uint32_t magnitude(std::uint8_t b) {
    return b < 128 ? b : static_cast<std::uint8_t>(0 - b);
}

// The three forms of row[x] for x in [begin, end), begin at least bpp, prior being the row above,
// with the sums of their magnitudes and of the row's own added to cost (by filter type). The
// forms do not overlap the rows or each other: told so, the compiler can take several bytes
// at a time.
void filter_bytes(const std::uint8_t *__restrict row, const std::uint8_t *__restrict prior,
                  std::size_t bpp, std::size_t begin, std::size_t end, std::uint8_t *__restrict sub,
                  std::uint8_t *__restrict up, std::uint8_t *__restrict by_paeth,
                  std::uint32_t *__restrict cost) {
    std::uint32_t none_sum = 0, sub_sum = 0, up_sum = 0, paeth_sum = 0;
    for (std::size_t x = begin; x < end; ++x) {
        int here = row[x], left = row[x - bpp], above = prior[x], above_left = prior[x - bpp];
        sub[x] = static_cast<std::uint8_t>(here - left);
        up[x] = static_cast<std::uint8_t>(here - above);
        by_paeth[x] = static_cast<std::uint8_t>(here - paeth(left, above, above_left));
        none_sum += magnitude(static_cast<std::uint8_t>(here));
        sub_sum += magnitude(sub[x]);
        up_sum += magnitude(up[x]);
        paeth_sum += magnitude(by_paeth[x]);
    }
    cost[0] += none_sum;
    cost[1] += sub_sum;
    cost[2] += up_sum;
    cost[4] += paeth_sum;
}

// The forms of the first pixel's bytes, x < bpp, whose left neighbours count as zero: sub
// leaves the byte, and Paeth predicts the byte above (nearest to the above itself).
void filter_first_pixel(const std::uint8_t *row, const std::uint8_t *prior, std::size_t first,
                        row_forms &forms) {
    for (std::size_t x = 0; x < first; ++x) {
        auto by_up = static_cast<std::uint8_t>(row[x] - prior[x]);
        forms.bytes[1][x] = row[x];
        forms.bytes[2][x] = by_up;
        forms.bytes[4][x] = by_up;
        forms.cost[0] += magnitude(row[x]);
        forms.cost[1] += magnitude(row[x]);
        forms.cost[2] += magnitude(by_up);
        forms.cost[4] += magnitude(by_up);
    }
}

// Filters one row into out (its filter byte first): none, up, sub, Paeth, in that order, the
// first of the least magnitude; candidates holds room for three forms of the row.
void filter_row(filter_path path, std::size_t bpp, const std::uint8_t *row,
                const std::uint8_t *prior, std::size_t size, std::uint8_t *candidates,
                std::uint8_t *out) {
    row_forms forms = {{nullptr, candidates, candidates + size, nullptr, candidates + 2 * size},
                       {0, 0, 0, 0, 0}};
    std::size_t first = size < bpp ? size : bpp;
    filter_first_pixel(row, prior, first, forms);
    std::size_t x = first;
#ifdef AR2BMP_FILTERS_SSE2
    if (path == filter_path::sse2 && x < size)
        x = filter_span_sse2(row, prior, bpp, x, size, forms);
#endif
    (void)path;
    filter_bytes(row, prior, bpp, x, size, forms.bytes[1], forms.bytes[2], forms.bytes[4],
                 forms.cost);
    int best = 0;
    for (int type : {2, 1, 4})
        if (forms.cost[type] < forms.cost[best])
            best = type;
    out[0] = static_cast<std::uint8_t>(best);
    std::memcpy(out + 1, best == 0 ? row : forms.bytes[best], size);
}

filter_path fastest_path() {
    return filter_path_available(filter_path::sse2) ? filter_path::sse2 : filter_path::portable;
}

} // namespace

bool filter_path_available(filter_path path) {
    if (path == filter_path::portable)
        return true;
#ifdef AR2BMP_FILTERS_SSE2
    __builtin_cpu_init();
    return __builtin_cpu_supports("sse2");
#else
    return false;
#endif
}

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

std::size_t adaptive_rows_by(filter_path path, std::size_t bpp, const std::uint8_t *rows,
                             std::size_t row_size, std::size_t height, std::size_t stride,
                             const std::uint8_t *zero_row, std::uint8_t *candidates,
                             std::uint8_t *out) {
    for (std::size_t y = 0; y < height; ++y)
        filter_row(path, bpp, rows + y * stride, y > 0 ? rows + (y - 1) * stride : zero_row,
                   row_size, candidates, out + y * (1 + row_size));
    return (1 + row_size) * height;
}

template <std::size_t bpp>
std::size_t adaptive_rows(const std::uint8_t *rows, std::size_t row_size, std::size_t height,
                          std::size_t stride, const std::uint8_t *zero_row,
                          std::uint8_t *candidates, std::uint8_t *out) {
    return adaptive_rows_by(fastest_path(), bpp, rows, row_size, height, stride, zero_row,
                            candidates, out);
}

template std::size_t adaptive_rows<1>(const std::uint8_t *, std::size_t, std::size_t, std::size_t,
                                      const std::uint8_t *, std::uint8_t *, std::uint8_t *);
template std::size_t adaptive_rows<3>(const std::uint8_t *, std::size_t, std::size_t, std::size_t,
                                      const std::uint8_t *, std::uint8_t *, std::uint8_t *);

} // namespace ar2bmp::detail
