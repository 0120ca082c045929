// The row filter 16 bytes at a time with SSE2 (this file is compiled for it; the filter asks
// the processor before calling it). Every byte comes out as the portable filter makes it.
#include "bitmap/png_filters_span.h"

#include <emmintrin.h>

namespace ar2bmp::detail {
namespace {

using vec = __m128i;
constexpr std::size_t width = 16;

vec load(const std::uint8_t *p) {
    return _mm_loadu_si128(reinterpret_cast<const vec *>(p));
}

void store(std::uint8_t *p, vec v) {
    _mm_storeu_si128(reinterpret_cast<vec *>(p), v);
}

// |a - b| of unsigned bytes.
vec distance(vec a, vec b) {
    return _mm_or_si128(_mm_subs_epu8(a, b), _mm_subs_epu8(b, a));
}

// All ones in the bytes where a <= b, unsigned.
vec at_most(vec a, vec b) {
    return _mm_cmpeq_epi8(_mm_min_epu8(a, b), a);
}

// mask ? a : b, byte by byte, mask's bytes all ones or all zeros.
vec select(vec mask, vec a, vec b) {
    return _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, b));
}

// The Paeth predictor of each byte: of left, up and up-left, the nearest to
// left + up - up_left, ties going to left, then up. Its distances from left, up and up-left
// are |up - up_left|, |left - up_left| and |left + up - 2 up_left|; the last is the sum of the
// first two where left and up lie on the same side of up_left, else their difference. The sum
// saturates at 255, which changes no comparison: a sum above 255 exceeds both of its terms.
vec paeth(vec left, vec up, vec up_left) {
    vec to_left = distance(up, up_left);
    vec to_up = distance(left, up_left);
    vec sides_differ = _mm_xor_si128(at_most(up_left, left), at_most(up_left, up));
    vec to_up_left = select(sides_differ, distance(to_left, to_up), _mm_adds_epu8(to_left, to_up));
    vec take_left = _mm_and_si128(at_most(to_left, to_up), at_most(to_left, to_up_left));
    return select(take_left, left, select(at_most(to_up, to_up_left), up, up_left));
}

// All ones in the lanes from first (at most 16) on.
vec lanes_from(std::size_t first) {
    const vec lane = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    return _mm_cmpgt_epi8(lane, _mm_set1_epi8(static_cast<char>(first - 1)));
}

// The bytes read as signed, without their signs (128 stays 128), summed into the two 64-bit
// halves of sums.
vec add_magnitudes(vec sums, vec bytes) {
    vec magnitudes = _mm_min_epu8(bytes, _mm_sub_epi8(_mm_setzero_si128(), bytes));
    return _mm_add_epi64(sums, _mm_sad_epu8(magnitudes, _mm_setzero_si128()));
}

std::uint32_t total(vec sums) {
    return static_cast<std::uint32_t>(
        _mm_cvtsi128_si32(_mm_add_epi64(sums, _mm_srli_si128(sums, 8))));
}

// A span's work in progress: where the three forms go, and the sums of their magnitudes and
// of the row's own in the lanes of vectors. Local to the span, so that the stores of bytes
// cannot reach it and it stays in registers.
struct span_forms {
    std::uint8_t *sub, *up, *paeth;
    vec none_sum = _mm_setzero_si128(), sub_sum = _mm_setzero_si128(), up_sum = _mm_setzero_si128(),
        paeth_sum = _mm_setzero_si128();
};

// The forms of the vector of bytes at row + x, x at least bpp; the sums take the bytes in
// the lanes where counted is all ones.
void filter_vector(const std::uint8_t *row, const std::uint8_t *prior, std::size_t bpp,
                   std::size_t x, vec counted, span_forms &forms) {
    vec here = load(row + x);
    vec above = load(prior + x);
    vec left = load(row + x - bpp);
    vec above_left = load(prior + x - bpp);
    vec by_left = _mm_sub_epi8(here, left);
    vec by_above = _mm_sub_epi8(here, above);
    vec by_paeth = _mm_sub_epi8(here, paeth(left, above, above_left));
    store(forms.sub + x, by_left);
    store(forms.up + x, by_above);
    store(forms.paeth + x, by_paeth);
    forms.none_sum = add_magnitudes(forms.none_sum, _mm_and_si128(counted, here));
    forms.sub_sum = add_magnitudes(forms.sub_sum, _mm_and_si128(counted, by_left));
    forms.up_sum = add_magnitudes(forms.up_sum, _mm_and_si128(counted, by_above));
    forms.paeth_sum = add_magnitudes(forms.paeth_sum, _mm_and_si128(counted, by_paeth));
}

} // namespace

std::size_t filter_span_sse2(const std::uint8_t *row, const std::uint8_t *prior, std::size_t bpp,
                             std::size_t begin, std::size_t size, row_forms &out) {
    span_forms forms{out.bytes[1], out.bytes[2], out.bytes[4]};
    std::size_t x = begin;
    for (; x + width <= size; x += width)
        filter_vector(row, prior, bpp, x, lanes_from(0), forms);
    // The bytes left, fewer than a vector: the last vector of the row, which overlaps bytes
    // already done; they are stored again alike and not counted again.
    if (x < size && size - bpp >= width) {
        std::size_t last = size - width;
        filter_vector(row, prior, bpp, last, lanes_from(x - last), forms);
        x = size;
    }
    out.cost[0] += total(forms.none_sum);
    out.cost[1] += total(forms.sub_sum);
    out.cost[2] += total(forms.up_sum);
    out.cost[4] += total(forms.paeth_sum);
    return x;
}

} // namespace ar2bmp::detail
