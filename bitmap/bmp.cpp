// The uncompressed Windows bitmap of a picture (BITMAPFILEHEADER, BITMAPINFOHEADER, colour
// table, pixel rows), all fields little-endian.
//
// 24-bit, for 15-bit colour pictures: the 54 header bytes (pixel data at offset 54, no colour
// table), then the rows bottom-up, each 3 * W bytes of blue, green, red and zero padding to a
// multiple of 4. File size 3 * W * H + padding * H + 54.
//
// 8-bit and 4-bit, for palette pictures: the 54 header bytes, a colour table of K entries
// (blue, green, red, 0), then the rows bottom-up, each R bytes and zero padding to a multiple
// of 4. K = 256 with R = W, or K = 16 with R = W / 2, where the bitmap wants the left pixel of
// a byte in the high four bits (the archive has it in the low four). Pixel data at 54 + 4 * K;
// file size 4 * K + (R + padding) * H + 54.
#include "bitmap/writers.h"

namespace ar2bmp {
namespace detail {
namespace {

constexpr std::uint32_t headers_size = 54;

std::size_t row_padding(std::size_t row_bytes) {
    return (4 - row_bytes % 4) % 4; // rows are padded to a multiple of 4 bytes
}

std::size_t file_row_bytes(const picture &p) {
    return p.bits == 24 ? 3 * std::size_t{p.width} : p.row_bytes();
}

std::uint32_t colour_count(const picture &p) {
    return p.bits == 24 ? 0 : p.bits == 8 ? 256 : 16;
}

void put_headers(stage &st, const picture &p, std::uint32_t file_size) {
    std::uint32_t table_size = 4 * colour_count(p);
    st.u16le(0x4D42);                        //  0 signature "BM"
    st.u32le(file_size);                     //  2 file size
    st.u32le(0);                             //  6 two reserved 16-bit fields
    st.u32le(headers_size + table_size);     // 10 offset of the pixel data
    st.u32le(40);                            // 14 info header size
    st.u32le(p.width);                       // 18 width
    st.u32le(p.height);                      // 22 height, positive: rows stored bottom-up
    st.u16le(1);                             // 26 planes
    st.u16le(static_cast<unsigned>(p.bits)); // 28 bits per pixel
    st.u32le(0);                             // 30 compression: none
    st.u32le(0);                             // 34 image size
    st.u32le(0);                             // 38 horizontal resolution
    st.u32le(0);                             // 42 vertical resolution
    st.u32le(colour_count(p));               // 46 colours used
    st.u32le(0);                             // 50 important colours
}

void put_colour_table(stage &st, const picture &p) {
    for (std::uint32_t i = 0; i < colour_count(p); ++i) {
        std::uint8_t *entry = st.reserve(4);
        widen_colour(i < p.palette.size() ? p.palette[i] : 0, entry, channel_order::blue_green_red);
        entry[3] = 0;
        st.used += 4;
    }
}

// One row of 15-bit colours, widened straight into the staging block, piece by piece.
void put_rgb_row(stage &st, const std::uint8_t *row, std::size_t pixels, bool fast) {
    while (pixels > 0) {
        std::uint8_t *dest = st.reserve(3 * 64);
        std::size_t fit = (stage_size - st.used) / 3;
        std::size_t piece = pixels < fit ? pixels : fit;
        widen(row, dest, piece, channel_order::blue_green_red, fast);
        st.used += 3 * piece;
        row += 2 * piece;
        pixels -= piece;
    }
}

// One row of 16-colour pixels with the halves of each byte swapped.
void put_swapped_row(stage &st, const std::uint8_t *row, std::size_t count) {
    while (count > 0) {
        std::uint8_t *dest = st.reserve(64);
        std::size_t fit = stage_size - st.used;
        std::size_t piece = count < fit ? count : fit;
        for (std::size_t i = 0; i < piece; ++i)
            dest[i] = static_cast<std::uint8_t>((row[i] << 4 | row[i] >> 4) & 0xFF);
        st.used += piece;
        row += piece;
        count -= piece;
    }
}

void prefetch_row(const std::uint8_t *row, std::size_t size) {
    for (std::size_t at = 0; at < size; at += 64)
        __builtin_prefetch(row + at);
}

} // namespace

// p has passed check_picture.
status write_bmp(stage &st, const picture &p, bool fast_widen) {
    std::size_t source_row = p.row_bytes();
    std::size_t padding = row_padding(file_row_bytes(p));
    put_headers(st, p, static_cast<std::uint32_t>(bmp_size(p)));
    put_colour_table(st, p);
    // Bottom-up: the last source row is the first in the file.
    for (std::size_t row = p.height; row-- > 0;) {
        const std::uint8_t *source = p.pixels.data() + row * source_row;
        // Rows are read from the last up, which the processor's prefetching follows less
        // well than a forward stream: ask for the next row while this one is written.
        if (row > 0)
            prefetch_row(source - source_row, source_row);
        if (p.bits == 24)
            put_rgb_row(st, source, p.width, fast_widen);
        else if (p.bits == 4)
            put_swapped_row(st, source, source_row);
        else
            st.put(source, source_row);
        st.zeros(padding);
    }
    st.flush();
    return st.failed ? status::write_failed : status::ok;
}

} // namespace detail

std::uint64_t bmp_size(const picture &p) noexcept {
    std::uint64_t row = detail::file_row_bytes(p);
    return (row + detail::row_padding(row)) * p.height + 4 * detail::colour_count(p) +
           detail::headers_size;
}

} // namespace ar2bmp
