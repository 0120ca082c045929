// The widening of 15-bit colours, eight pixels at a time with SSSE3 where the processor has
// it (chosen at run time), else one at a time.
#include "bitmap/writers.h"
#include "common/little_endian.h"

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define AR2BMP_WIDEN_SSSE3 1
#include <tmmintrin.h>
#endif

namespace ar2bmp::detail {
namespace {

void widen_one_by_one(const std::uint8_t *in, std::uint8_t *out, std::size_t count,
                      channel_order order) {
    for (std::size_t k = 0; k < count; ++k) {
        widen_colour(le16(in + 2 * k), out + 3 * k, order);
    }
}

#ifdef AR2BMP_WIDEN_SSSE3

// Four pixels in the low halves of 32-bit lanes become three component bytes and a zero in
// each lane: the first component in the lane's lowest byte.
template <channel_order order>
__attribute__((target("ssse3"))) __m128i widen_lanes(__m128i colours) {
    __m128i red = _mm_and_si128(colours, _mm_set1_epi32(0x001F));
    __m128i green = _mm_slli_epi32(_mm_and_si128(colours, _mm_set1_epi32(0x03E0)), 6);
    __m128i blue = _mm_and_si128(colours, _mm_set1_epi32(0x7C00));
    if constexpr (order == channel_order::blue_green_red) {
        red = _mm_slli_epi32(red, 19);
        blue = _mm_srli_epi32(blue, 7);
    } else {
        red = _mm_slli_epi32(red, 3);
        blue = _mm_slli_epi32(blue, 9);
    }
    return _mm_or_si128(_mm_or_si128(blue, green), red);
}

// Eight pixels at a time: 16 bytes in, 24 bytes out. Returns how many pixels were done.
template <channel_order order>
__attribute__((target("ssse3"))) std::size_t widen_by_eights(const std::uint8_t *in,
                                                             std::uint8_t *out, std::size_t count) {
    // The 12 meaningful bytes of four widened lanes, packed: at the bottom of a register, the
    // first four of them at its top (bytes 12-15), or the last eight at its bottom. An index
    // of -1 makes a zero byte.
    const __m128i pack_low = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    const __m128i pack_top =
        _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, 1, 2, 4);
    const __m128i pack_rest =
        _mm_setr_epi8(5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m128i zero = _mm_setzero_si128();
    std::size_t k = 0;
    for (; k + 8 <= count; k += 8) {
        __m128i colours = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + 2 * k));
        __m128i first = widen_lanes<order>(_mm_unpacklo_epi16(colours, zero));
        __m128i second = widen_lanes<order>(_mm_unpackhi_epi16(colours, zero));
        __m128i out0 =
            _mm_or_si128(_mm_shuffle_epi8(first, pack_low), _mm_shuffle_epi8(second, pack_top));
        __m128i out1 = _mm_shuffle_epi8(second, pack_rest);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 3 * k), out0);
        _mm_storel_epi64(reinterpret_cast<__m128i *>(out + 3 * k + 16), out1);
    }
    return k;
}

#endif

} // namespace

bool widen_fast_available() {
#ifdef AR2BMP_WIDEN_SSSE3
    __builtin_cpu_init();
    return __builtin_cpu_supports("ssse3");
#else
    return false;
#endif
}

void widen(const std::uint8_t *in, std::uint8_t *out, std::size_t count, channel_order order,
           bool fast) {
    std::size_t done = 0;
#ifdef AR2BMP_WIDEN_SSSE3
    if (fast)
        done = order == channel_order::blue_green_red
                   ? widen_by_eights<channel_order::blue_green_red>(in, out, count)
                   : widen_by_eights<channel_order::red_green_blue>(in, out, count);
#else
    (void)fast;
#endif
    widen_one_by_one(in + 2 * done, out + 3 * done, count - done, order);
}

} // namespace ar2bmp::detail
