// The in-place widening of 15-bit colours to blue, green, red bytes in pixel_buffer.
//
// Pixel k's two bytes lie at 2k and 2k + 1, its three widened bytes at 3k to 3k + 2. Working
// from the last pixel down, every byte still to be read lies below 2k, and every store for
// pixel k or above lands at 3k - 1 or higher (the scalar loop's 4-byte store starts one byte
// early), which is not below 2k for k >= 1: nothing is overwritten before it has been read.
#include "bitmap/bitmap.h"
#include "common/state.h"

#include <cstring>

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define AR2BMP_WIDEN_SSSE3 1
#include <tmmintrin.h>
#endif

namespace {

// Each bit of a 15-bit colour lands in one bit of the blue, green, red bytes, so the widened
// colour is the bytewise OR of its two bytes widened apart. The tables hold those halves as
// four bytes in memory order: a zero, then blue, green, red.
struct widen_tables {
    std::uint32_t low[256];
    std::uint32_t high[256];
};

widen_tables make_widen_tables() {
    widen_tables t;
    for (unsigned i = 0; i < 256; ++i) {
        unsigned char bytes[4] = {0, 0, 0, 0};
        widen_colour(i, bytes + 1);
        std::memcpy(&t.low[i], bytes, 4);
        widen_colour(i << 8, bytes + 1);
        std::memcpy(&t.high[i], bytes, 4);
    }
    return t;
}

const widen_tables tables = make_widen_tables();

// Pixels count - 1 down to 0, one at a time: pixel k >= 1 is stored as four bytes at 3k - 1,
// whose first one pixel k - 1 overwrites next.
void widen_one_by_one(unsigned char *pixels, std::size_t count) {
    for (std::size_t k = count; k-- > 1;) {
        std::uint32_t bytes = tables.low[pixels[2 * k]] | tables.high[pixels[2 * k + 1]];
        std::memcpy(pixels + 3 * k - 1, &bytes, 4);
    }
    if (count > 0)
        widen_colour(pixels[0] | static_cast<unsigned>(pixels[1]) << 8, pixels);
}

#ifdef AR2BMP_WIDEN_SSSE3

// Four pixels in the low halves of 32-bit lanes become blue, green, red, 0 in each lane.
__attribute__((target("ssse3"))) __m128i widen_lanes(__m128i colours) {
    __m128i blue = _mm_srli_epi32(_mm_and_si128(colours, _mm_set1_epi32(0x7C00)), 7);
    __m128i green = _mm_slli_epi32(_mm_and_si128(colours, _mm_set1_epi32(0x03E0)), 6);
    __m128i red = _mm_slli_epi32(_mm_and_si128(colours, _mm_set1_epi32(0x001F)), 19);
    return _mm_or_si128(_mm_or_si128(blue, green), red);
}

// Eight pixels at a time, from the top down: the 16 bytes of pixels k to k + 7 are loaded
// before their 24 widened bytes are stored at 3k to 3k + 23. Returns how many pixels, at the
// bottom, are left for widen_one_by_one.
__attribute__((target("ssse3"))) std::size_t widen_by_eights(unsigned char *pixels,
                                                             std::size_t count) {
    // The 12 meaningful bytes of four widened lanes, packed: at the bottom of a register, the
    // first four of them at its top (bytes 12-15), or the last eight at its bottom. An index
    // of -1 makes a zero byte.
    const __m128i pack_low = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    const __m128i pack_top =
        _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, 1, 2, 4);
    const __m128i pack_rest =
        _mm_setr_epi8(5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m128i zero = _mm_setzero_si128();
    std::size_t k = count;
    while (k >= 8) {
        k -= 8;
        __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i *>(pixels + 2 * k));
        __m128i first = widen_lanes(_mm_unpacklo_epi16(in, zero));
        __m128i second = widen_lanes(_mm_unpackhi_epi16(in, zero));
        __m128i out0 =
            _mm_or_si128(_mm_shuffle_epi8(first, pack_low), _mm_shuffle_epi8(second, pack_top));
        __m128i out1 = _mm_shuffle_epi8(second, pack_rest);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(pixels + 3 * k), out0);
        _mm_storel_epi64(reinterpret_cast<__m128i *>(pixels + 3 * k + 16), out1);
    }
    return k;
}

bool has_ssse3() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("ssse3");
}

#endif

} // namespace

void widen_pixels_in_place(std::size_t count) {
    unsigned char *pixels = pixel_buffer;
#ifdef AR2BMP_WIDEN_SSSE3
    static const bool eights = has_ssse3();
    if (eights)
        count = widen_by_eights(pixels, count);
#endif
    widen_one_by_one(pixels, count);
}
