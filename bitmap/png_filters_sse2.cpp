// The row filter 16 bytes at a time with SSE2 (this file is compiled for it; the filter asks
// the processor before calling it).
#include "bitmap/png_filters_simd.h"

#include <emmintrin.h>

namespace ar2bmp::detail {
namespace {

struct sse2 {
    using vec = __m128i;
    static constexpr std::size_t width = 16;

    static vec load(const std::uint8_t *p) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    }
    static void store(std::uint8_t *p, vec v) {
        _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v);
    }
    static vec zero() { return _mm_setzero_si128(); }
    // All ones in the lanes from first (at most 16) on.
    static vec lanes_from(std::size_t first) {
        const vec lane = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
        return _mm_cmpgt_epi8(lane, _mm_set1_epi8(static_cast<char>(first - 1)));
    }
    static vec minus(vec a, vec b) { return _mm_sub_epi8(a, b); }
    static vec minus_at_zero(vec a, vec b) { return _mm_subs_epu8(a, b); }
    static vec plus_at_255(vec a, vec b) { return _mm_adds_epu8(a, b); }
    static vec least(vec a, vec b) { return _mm_min_epu8(a, b); }
    static vec equal(vec a, vec b) { return _mm_cmpeq_epi8(a, b); }
    static vec either(vec a, vec b) { return _mm_or_si128(a, b); }
    static vec both(vec a, vec b) { return _mm_and_si128(a, b); }
    static vec differ(vec a, vec b) { return _mm_xor_si128(a, b); }
    // mask ? a : b, byte by byte, mask's bytes all ones or all zeros.
    static vec select(vec mask, vec a, vec b) {
        return _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, b));
    }
    // The bytes read as signed, without their signs (128 stays 128), summed into the two
    // 64-bit halves of sums.
    static vec add_magnitudes(vec sums, vec bytes) {
        vec magnitudes = _mm_min_epu8(bytes, _mm_sub_epi8(_mm_setzero_si128(), bytes));
        return _mm_add_epi64(sums, _mm_sad_epu8(magnitudes, _mm_setzero_si128()));
    }
    static std::uint32_t total(vec sums) {
        return static_cast<std::uint32_t>(
            _mm_cvtsi128_si32(_mm_add_epi64(sums, _mm_srli_si128(sums, 8))));
    }
};

} // namespace

std::size_t filter_span_sse2(const std::uint8_t *row, const std::uint8_t *prior, std::size_t bpp,
                             std::size_t begin, std::size_t size, row_forms &forms) {
    return filter_span<sse2>(row, prior, bpp, begin, size, forms);
}

} // namespace ar2bmp::detail
