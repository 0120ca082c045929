// The row filter 32 bytes at a time with AVX2 (this file is compiled for it; the filter asks
// the processor before calling it).
#include "bitmap/png_filters_simd.h"

#include <immintrin.h>

namespace ar2bmp::detail {
namespace {

struct avx2 {
    using vec = __m256i;
    static constexpr std::size_t width = 32;

    static vec load(const std::uint8_t *p) {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
    }
    static void store(std::uint8_t *p, vec v) {
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(p), v);
    }
    static vec zero() { return _mm256_setzero_si256(); }
    // All ones in the lanes from first (at most 32) on.
    static vec lanes_from(std::size_t first) {
        const vec lane =
            _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19,
                             20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31);
        return _mm256_cmpgt_epi8(lane, _mm256_set1_epi8(static_cast<char>(first - 1)));
    }
    static vec minus(vec a, vec b) { return _mm256_sub_epi8(a, b); }
    static vec minus_at_zero(vec a, vec b) { return _mm256_subs_epu8(a, b); }
    static vec plus_at_255(vec a, vec b) { return _mm256_adds_epu8(a, b); }
    static vec least(vec a, vec b) { return _mm256_min_epu8(a, b); }
    static vec equal(vec a, vec b) { return _mm256_cmpeq_epi8(a, b); }
    static vec either(vec a, vec b) { return _mm256_or_si256(a, b); }
    static vec both(vec a, vec b) { return _mm256_and_si256(a, b); }
    static vec differ(vec a, vec b) { return _mm256_xor_si256(a, b); }
    // mask ? a : b, byte by byte.
    static vec select(vec mask, vec a, vec b) { return _mm256_blendv_epi8(b, a, mask); }
    // The bytes read as signed, without their signs (-128 gives 0x80, 128 read unsigned),
    // summed into the four 64-bit quarters of sums.
    static vec add_magnitudes(vec sums, vec bytes) {
        return _mm256_add_epi64(sums,
                                _mm256_sad_epu8(_mm256_abs_epi8(bytes), _mm256_setzero_si256()));
    }
    static std::uint32_t total(vec sums) {
        __m128i halves =
            _mm_add_epi64(_mm256_castsi256_si128(sums), _mm256_extracti128_si256(sums, 1));
        return static_cast<std::uint32_t>(
            _mm_cvtsi128_si32(_mm_add_epi64(halves, _mm_srli_si128(halves, 8))));
    }
};

} // namespace

std::size_t filter_span_avx2(const std::uint8_t *row, const std::uint8_t *prior, std::size_t bpp,
                             std::size_t begin, std::size_t size, row_forms &forms) {
    return filter_span<avx2>(row, prior, bpp, begin, size, forms);
}

} // namespace ar2bmp::detail
