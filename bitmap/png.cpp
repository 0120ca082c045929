// The PNG of a picture: the 8-byte signature, then chunks of a 4-byte big-endian length, a
// 4-byte type, the data and a CRC-32 of type and data:
//   IHDR  width, height (big-endian), bit depth, colour type, compression 0, filter 0,
//         interlace 0 (13 bytes)
//   PLTE  3 bytes (red, green, blue) per palette entry, palette pictures only
//   IDAT  a zlib stream of the filtered rows: each row a filter-type byte, then its bytes
//   IEND  empty
// 15-bit colour pictures become 8-bit RGB (colour type 2), palette pictures colour type 3 of
// bit depth 8 (256 colours) or 4 (16 colours, the left pixel in the high four bits).
//
// Filters: every picture takes the shorter of two forms of its rows, by an estimate of the
// deflate size of each: no filter, or each row filtered adaptively, by the first of none, up, sub
// and Paeth (tried in that order) whose output has the smallest sum of absolute values (read as
// signed bytes); a row whose sum is 0 tries no further. The adaptive form is the one Pillow writes
// for RGB, the plain one the one it writes for palettes (whose indices are no measure of colour);
// the other form is often much shorter: drawn pictures of bands and gradients filtered, pictures of
// flat colour, dithering and repeated patterns as they stand.
#include "bitmap/deflate_estimate.h"
#include "bitmap/png_filters.h"
#include "bitmap/writers.h"
#include "common/crc32.h"

#include <algorithm>
#include <cstdlib>
#include <new>

#ifdef AR2BMP_LIBDEFLATE
#include <libdeflate.h>
#else
#include <zlib.h>
#endif

namespace ar2bmp::detail {

namespace {

// The filtered rows of a picture whose pixels fit the pixel buffer: at most pixel_capacity
// bytes and one filter byte for each of at most 65535 rows.
constexpr std::size_t filtered_capacity = pixel_capacity + 65536;
// Room for the zlib stream of that much data, incompressible at worst: deflate's stored
// blocks add 5 bytes per 16 KiB at most; the zlib wrapper 6.
constexpr std::size_t compressed_capacity = filtered_capacity + filtered_capacity / 1024 + 1024;
#ifdef AR2BMP_LIBDEFLATE
// libdeflate at level 7 gives 2-3 % less than zlib at Pillow's level 6 on the same rows, in
// about half of zlib's time (level 8 another 2 % less, but slower than zlib). A build
// on zlib alone uses Pillow's level.
constexpr int compression_level = 7;
#endif
constexpr std::size_t largest_rgb_row = 3 * 65535; // widths are 16-bit
constexpr std::size_t idat_piece = 1 << 17;        // IDAT chunks of at most this many data bytes

} // namespace

struct png_buffers {
    std::uint8_t *filtered[2]; // the rows with their filter bytes, in two forms
    std::uint8_t *compressed;  // the zlib stream of the form kept
    size_estimator *estimator; // judges which form of the rows is shorter
    std::uint8_t *candidates;  // three filtered forms of one row
#ifdef AR2BMP_LIBDEFLATE
    libdeflate_compressor *deflater;
#else
    z_stream filtered_rows; // zlib as Pillow has it, for rows filtered by prediction
    z_stream plain_rows;    // and for rows as they stand
#endif
};

namespace {

void store_u32be(std::uint8_t *p, std::uint32_t value) {
    p[0] = static_cast<std::uint8_t>(value >> 24); // most significant byte first
    p[1] = static_cast<std::uint8_t>(value >> 16 & 0xFF);
    p[2] = static_cast<std::uint8_t>(value >> 8 & 0xFF);
    p[3] = static_cast<std::uint8_t>(value & 0xFF);
}

void put_u32be(stage &st, std::uint32_t value) {
    store_u32be(st.reserve(4), value);
    st.used += 4;
}

void put_chunk(stage &st, const char type[4], const std::uint8_t *data, std::size_t size) {
    put_u32be(st, static_cast<std::uint32_t>(size));
    auto type_bytes = reinterpret_cast<const std::uint8_t *>(type);
    st.put(type_bytes, 4);
    st.put(data, size);
    put_u32be(st, extend_crc(extend_crc(0, type_bytes, 4), data, size));
}

void put_header(stage &st, const picture &p) {
    std::uint8_t ihdr[13];
    store_u32be(ihdr, p.width);
    store_u32be(ihdr + 4, p.height);
    ihdr[8] = static_cast<std::uint8_t>(p.bits == 24 ? 8 : p.bits); // bit depth
    ihdr[9] = p.bits == 24 ? 2 : 3;                                 // colour type
    ihdr[10] = 0;                                                   // compression: deflate
    ihdr[11] = 0;                                                   // filter method 0
    ihdr[12] = 0;                                                   // no interlace
    static constexpr std::uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    st.put(signature, sizeof signature);
    put_chunk(st, "IHDR", ihdr, sizeof ihdr);
    if (p.bits != 24) {
        std::uint8_t plte[3 * 256];
        palette_rgb(p, plte);
        put_chunk(st, "PLTE", plte, 3 * p.palette.size());
    }
}

#ifndef AR2BMP_LIBDEFLATE
// zlib's stream of size bytes at in, into out (compressed_capacity bytes); returns its size,
// 0 on failure.
std::size_t zlib_compress(z_stream &z, const std::uint8_t *in, std::size_t size,
                          std::uint8_t *out) {
    if (deflateReset(&z) != Z_OK)
        return 0;
    z.next_in = const_cast<std::uint8_t *>(in); // zlib's interface predates const
    z.avail_in = static_cast<uInt>(size);
    z.next_out = out;
    z.avail_out = static_cast<uInt>(compressed_capacity);
    if (deflate(&z, Z_FINISH) != Z_STREAM_END)
        return 0;
    return compressed_capacity - z.avail_out;
}
#endif

// The zlib stream of size filtered bytes of form which in b.compressed; returns its size, 0
// on failure.
std::size_t compress(png_buffers &b, int which, std::size_t size, bool filtered) {
#ifdef AR2BMP_LIBDEFLATE
    (void)filtered;
    return libdeflate_zlib_compress(b.deflater, b.filtered[which], size, b.compressed,
                                    compressed_capacity);
#else
    return zlib_compress(filtered ? b.filtered_rows : b.plain_rows, b.filtered[which], size,
                         b.compressed);
#endif
}

constexpr std::size_t sample_band = 16; // rows

// The estimated deflate bits of form which (rows of stride bytes, pixels of pixel bytes), to
// compare the forms by. With period 0 all rows count; else one band of rows in each period
// rows, from the first, each band with the rows above it to match.
std::uint64_t estimate_form(png_buffers &b, int which, std::size_t stride, std::size_t pixel,
                            std::size_t height, std::size_t period) {
    const std::uint8_t *rows = b.filtered[which];
    start_estimate(*b.estimator, stride, pixel);
    if (period == 0)
        add_to_estimate(*b.estimator, rows, stride * height, 0);
    for (std::size_t y = 0; period != 0 && y < height; y += period)
        add_to_estimate(*b.estimator, rows + y * stride, std::min(sample_band, height - y) * stride,
                        y * stride);
    return estimated_bits(*b.estimator);
}

// Which form of a picture's rows to keep, 0 or 1 (plain is the form of rows as they stand),
// by the estimated deflate size of each. The top rows of a picture are often no sample of the
// rest (a plain background above a drawing), so tall pictures are judged on bands of rows
// spread over the picture: one in two for palette rows, one in four for the three times
// longer RGB rows. The plain form's estimate is weighed, as measured against the compressor
// on icons, screenshots, photographs and drawn pictures: for palettes it counts a sixteenth
// less (the estimate's greedy parse finds fewer of the repeats in rows as they stand than the
// compressor does); for RGB a sixteenth more, since of two forms judged about equal the
// adaptive one is Pillow's, which the compressor makes shorter than Pillow does on all but a
// few pictures.
int choose_form(png_buffers &b, const picture &p, int plain, std::size_t stride) {
    bool rgb = p.bits == 24;
    std::size_t period = p.height < 4 * sample_band ? 0 : (rgb ? 4 : 2) * sample_band;
    std::size_t pixel = rgb ? 3 : 1;
    std::uint64_t plains = estimate_form(b, plain, stride, pixel, p.height, period);
    std::uint64_t filtered = estimate_form(b, 1 - plain, stride, pixel, p.height, period);
    plains = plains * (rgb ? 68 : 60) / 64;
    return filtered < plains ? 1 - plain : plain;
}

// Both forms of p's rows, Pillow's in b.filtered[0] (RGB filtered adaptively, palette rows as
// they stand), the other in b.filtered[1]; returns which of the two is the plain form and the
// size of each through rows.
int make_forms(png_buffers &b, const picture &p, bool fast_widen, const std::uint8_t *zero_row,
               std::size_t &rows) {
    if (p.bits == 24) {
        // Widened straight behind their filter bytes, the plain rows are the filters' input.
        std::size_t row_size = 3 * std::size_t{p.width};
        std::uint8_t *plain = b.filtered[1];
        for (std::size_t y = 0; y < p.height; ++y) {
            plain[y * (1 + row_size)] = 0; // filter type none
            widen(p.pixels.data() + 2 * std::size_t{p.width} * y, plain + y * (1 + row_size) + 1,
                  p.width, channel_order::red_green_blue, fast_widen);
        }
        rows = adaptive_rows<3>(plain + 1, row_size, p.height, 1 + row_size, zero_row, b.candidates,
                                b.filtered[0]);
        return 1;
    }
    std::size_t row_size = p.row_bytes();
    rows = plain_rows(p, b.filtered[0]);
    adaptive_rows<1>(b.filtered[0] + 1, row_size, p.height, 1 + row_size, zero_row, b.candidates,
                     b.filtered[1]);
    return 0;
}

// The zlib stream of p's rows, in b.compressed, in the form the estimate judges shorter;
// returns its size, 0 on failure.
std::size_t compress_rows(png_buffers &b, const picture &p, bool fast_widen,
                          const std::uint8_t *zero_row) {
    std::size_t rows = 0;
    int plain = make_forms(b, p, fast_widen, zero_row, rows);
    int form = choose_form(b, p, plain, rows / p.height);
    return compress(b, form, rows, form != plain);
}

} // namespace

#ifndef AR2BMP_LIBDEFLATE
// zlib: level 6, a 32 KiB window, the largest hash memory, and the strategy made for filtered
// data where rows are filtered: the settings of libpng and Pillow, whose streams of the same
// rows are then the same as ours.
static bool start_stream(z_stream &z, int strategy) {
    return deflateInit2(&z, 6, Z_DEFLATED, 15, 9, strategy) == Z_OK;
}
#endif

png_buffers *make_png_buffers() {
    auto *b = static_cast<png_buffers *>(std::calloc(1, sizeof(png_buffers)));
    if (b == nullptr)
        return nullptr;
    b->candidates = static_cast<std::uint8_t *>(std::malloc(3 * largest_rgb_row));
    b->estimator = make_size_estimator();
    b->compressed = static_cast<std::uint8_t *>(std::malloc(compressed_capacity));
    bool ready = b->candidates != nullptr && b->estimator != nullptr && b->compressed != nullptr;
    for (int form = 0; form < 2; ++form) {
        b->filtered[form] = static_cast<std::uint8_t *>(std::malloc(filtered_capacity));
        ready = ready && b->filtered[form] != nullptr;
    }
#ifdef AR2BMP_LIBDEFLATE
    b->deflater = ready ? libdeflate_alloc_compressor(compression_level) : nullptr;
    ready = ready && b->deflater != nullptr;
#else
    ready = ready && start_stream(b->filtered_rows, Z_FILTERED) &&
            start_stream(b->plain_rows, Z_DEFAULT_STRATEGY);
#endif
    if (!ready) {
        free_png_buffers(b);
        return nullptr;
    }
    return b;
}

void free_png_buffers(png_buffers *b) {
    if (b == nullptr)
        return;
#ifdef AR2BMP_LIBDEFLATE
    if (b->deflater != nullptr)
        libdeflate_free_compressor(b->deflater);
#else
    for (z_stream *z : {&b->filtered_rows, &b->plain_rows})
        if (z->state != nullptr)
            deflateEnd(z);
#endif
    free_size_estimator(b->estimator);
    std::free(b->candidates);
    std::free(b->compressed);
    for (std::uint8_t *rows : b->filtered)
        std::free(rows);
    std::free(b);
}

// p has passed check_picture: its rows fit the buffers.
status write_png(stage &st, png_buffers &b, const picture &p, bool fast_widen) {
    put_header(st, p);
    st.flush();
    // The filters see a row of zeros above the first; the emptied staging block holds it
    // (a row of 3 * 65535 bytes at most).
    std::uint8_t *zero_row = st.block;
    std::memset(zero_row, 0, p.bits == 24 ? 3 * std::size_t{p.width} : p.row_bytes());
    std::size_t size = compress_rows(b, p, fast_widen, zero_row);
    if (size == 0)
        return status::encode_failed;
    const std::uint8_t *stream = b.compressed;
    for (std::size_t done = 0; done < size; done += idat_piece)
        put_chunk(st, "IDAT", stream + done, size - done < idat_piece ? size - done : idat_piece);
    put_chunk(st, "IEND", nullptr, 0);
    st.flush();
    return st.failed ? status::write_failed : status::ok;
}

} // namespace ar2bmp::detail
