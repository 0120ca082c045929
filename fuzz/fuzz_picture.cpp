// libFuzzer target: one input is one picture a caller could build, run through both writers
// of the real encoder into memory. The first 14 bytes choose the picture:
//   0-3   width (little-endian)        4-7   height
//   8     bits: 24, 8, 4 or the byte itself, as bits & 3 picks (3: any value)
//   9-11  the pixel span's length (24-bit, at most 2 MiB)
//   12-13 the palette's length in entries (at most 300)
// and the rest fills the spans, repeated. Both spans are copied into heap blocks of exactly
// their length, so that a read past either is seen. Each writer must return what
// check_picture says; a bitmap written must match bmp_size and its own headers, a PNG must
// start with the signature; nothing may be written for a picture that is not taken.
#include "ar2bmp/ar2bmp.h"
#include "tests/fixture.h"

#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

constexpr std::size_t choice_bytes = 14;
constexpr std::size_t largest_span = 1 << 21;
constexpr std::size_t largest_palette = 300;

std::uint32_t u32_at(const std::uint8_t *p) {
    std::uint32_t value = p[3];
    value = value << 8 | p[2];
    value = value << 8 | p[1];
    return value << 8 | p[0];
}

// size bytes of fill, repeated; zeros where there is none.
void fill(std::uint8_t *out, std::size_t size, const std::uint8_t *fill, std::size_t fill_size) {
    if (fill_size == 0) {
        std::memset(out, 0, size);
        return;
    }
    for (std::size_t i = 0; i < size; ++i)
        out[i] = fill[i % fill_size];
}

int bits_of(std::uint8_t choice) {
    static constexpr int usual[3] = {24, 8, 4};
    return (choice & 3) == 3 ? choice >> 2 : usual[choice & 3];
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    static ar2bmp::encoder encoder;
    if (size < choice_bytes)
        return 0;
    std::size_t span = (data[9] | data[10] << 8 | data[11] << 16) % (largest_span + 1);
    std::size_t entries = (data[12] | data[13] << 8) % (largest_palette + 1);
    const std::uint8_t *rest = data + choice_bytes;
    std::size_t rest_size = size - choice_bytes;
    // new[] of exactly the length: AddressSanitizer guards the byte after the last one.
    auto pixels = std::make_unique<std::uint8_t[]>(span);
    auto palette = std::make_unique<std::uint16_t[]>(entries);
    fill(pixels.get(), span, rest, rest_size);
    fill(reinterpret_cast<std::uint8_t *>(palette.get()), 2 * entries, rest, rest_size);

    ar2bmp::picture p;
    p.width = u32_at(data);
    p.height = u32_at(data + 4);
    p.bits = bits_of(data[8]);
    p.pixels = std::span<const std::uint8_t>(pixels.get(), span);
    p.palette = std::span<const std::uint16_t>(palette.get(), entries);

    bytes out;
    ar2bmp::memory_sink sink(out);
    ar2bmp::status expected = ar2bmp::check_picture(p, ar2bmp::file_format::bmp);
    if (encoder.write_bmp(p, sink) != expected)
        std::abort();
    if (expected == ar2bmp::status::ok
            ? out.size() != ar2bmp::bmp_size(p) || !bitmap_problem(out).empty()
            : !out.empty())
        std::abort();

    out.clear();
    expected = ar2bmp::check_picture(p, ar2bmp::file_format::png);
    if (encoder.write_png(p, sink) != expected)
        std::abort();
    static constexpr std::uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (expected == ar2bmp::status::ok
            ? out.size() < 8 || std::memcmp(out.data(), signature, 8) != 0
            : !out.empty())
        std::abort();
    return 0;
}
