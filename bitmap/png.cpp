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
// Filters: for RGB each row takes, of none, up, sub and Paeth tried in that order, the first
// whose output has the smallest sum of absolute values (read as signed bytes); a row whose sum
// is 0 tries no further. These are the filters Pillow chooses, so that the deflate stream of
// the same rows can only gain. Palette pictures take the smaller of two forms: no filter (the
// usual advice for palettes, whose indices are no measure of colour) or filtered in that way.
#include "bitmap/deflate_blocks.h"
#include "bitmap/png_filters.h"
#include "bitmap/writers.h"

#include <algorithm>
#include <cstdlib>
#include <new>

#ifdef AR2BMP_LIBDEFLATE
#include <libdeflate.h>
#endif
#include <zlib.h>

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
// about two thirds of zlib's time (level 8 another 2 % less, but slower than zlib). A build
// on zlib alone uses Pillow's level.
constexpr int compression_level = 7;
#endif
constexpr std::size_t largest_rgb_row = 3 * 65535; // widths are 16-bit
constexpr std::size_t merge_limit = 1 << 16;       // the longest stream whose blocks are merged
constexpr std::size_t small_rows = 1 << 16;        // rows of small pictures, in bytes
constexpr std::size_t idat_piece = 1 << 17;        // IDAT chunks of at most this many data bytes

} // namespace

struct png_buffers {
    std::uint8_t *rgb;           // a 24-bit picture widened to red, green, blue
    std::uint8_t *filtered[2];   // the rows with their filter bytes, in two forms
    std::uint8_t *compressed[3]; // the zlib stream of each form, and a third to compare
    block_merger *merger;        // re-codes a stream of many blocks with fewer
    std::uint8_t *candidates;    // three filtered forms of one row
#ifdef AR2BMP_LIBDEFLATE
    libdeflate_compressor *deflater;
    libdeflate_compressor *trial; // level 1, for choosing a palette picture's form
    z_stream pillow;              // zlib as Pillow has it, its strategy set for each picture
#else
    z_stream filtered_rows; // zlib as Pillow has it, for rows filtered by prediction
    z_stream plain_rows;    // and for rows as they stand
#endif
};

namespace {

// The CRC-32 of a chunk's type and data, fed in pieces the libraries' counts can take; an
// empty piece is never passed, since zlib takes a null pointer as a request to start over.
std::uint32_t extend_crc(std::uint32_t crc, const std::uint8_t *data, std::size_t size) {
    while (size > 0) {
        std::size_t piece = size < (std::size_t{1} << 30) ? size : (std::size_t{1} << 30);
#ifdef AR2BMP_LIBDEFLATE
        crc = libdeflate_crc32(crc, data, piece);
#else
        crc = static_cast<std::uint32_t>(crc32(crc, data, static_cast<uInt>(piece)));
#endif
        data += piece;
        size -= piece;
    }
    return crc;
}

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

// zlib's stream of size bytes at in, into out (compressed_capacity bytes), at level 6 and
// the given strategy (-1: the stream's own); returns its size, 0 on failure. A strategy set
// before any input gives the stream of one made with it.
std::size_t zlib_compress(z_stream &z, int strategy, const std::uint8_t *in, std::size_t size,
                          std::uint8_t *out) {
    if (deflateReset(&z) != Z_OK || (strategy >= 0 && deflateParams(&z, 6, strategy) != Z_OK))
        return 0;
    z.next_in = const_cast<std::uint8_t *>(in); // zlib's interface predates const
    z.avail_in = static_cast<uInt>(size);
    z.next_out = out;
    z.avail_out = static_cast<uInt>(compressed_capacity);
    if (deflate(&z, Z_FINISH) != Z_STREAM_END)
        return 0;
    return compressed_capacity - z.avail_out;
}

// The zlib stream of size filtered bytes of form which in b.compressed[which]; returns its
// size, 0 on failure.
std::size_t compress(png_buffers &b, int which, std::size_t size, bool filtered) {
#ifdef AR2BMP_LIBDEFLATE
    (void)filtered;
    return libdeflate_zlib_compress(b.deflater, b.filtered[which], size, b.compressed[which],
                                    compressed_capacity);
#else
    return zlib_compress(filtered ? b.filtered_rows : b.plain_rows, -1, b.filtered[which], size,
                         b.compressed[which]);
#endif
}

#ifdef AR2BMP_LIBDEFLATE
constexpr std::size_t trial_band = 16; // rows

// The size of a quick zlib stream of form which (rows of stride bytes), to compare the forms
// by; 0 on failure. With half 0 only every other band of rows goes in, from the first band,
// gathered into the third stream buffer; with -1 all of them.
std::size_t trial(png_buffers &b, int which, std::size_t stride, std::size_t height, int half) {
    const std::uint8_t *rows = b.filtered[which];
    std::size_t size = stride * height;
    if (half >= 0) {
        std::uint8_t *gathered = b.compressed[2];
        size = 0;
        for (std::size_t y = half * trial_band; y < height; y += 2 * trial_band) {
            std::size_t band = std::min(trial_band, height - y) * stride;
            std::memcpy(gathered + size, rows + y * stride, band);
            size += band;
        }
        rows = gathered;
    }
    return libdeflate_zlib_compress(b.trial, rows, size, b.compressed[which], compressed_capacity);
}

// Which form of a palette picture's rows to keep, 0 or 1, by quick trials of both; -1 on
// failure. The top rows of a picture are often no sample of the rest (a plain background
// above a drawing), so tall pictures try every other band of rows first, which decides where
// the unfiltered form is a twentieth shorter or the filtered a quarter; else all rows are
// tried. The bands alone favour the filtered form, which keeps in each row what the rows
// between the bands would have matched.
int choose_form(png_buffers &b, std::size_t stride, std::size_t height) {
    std::size_t size[2];
    auto try_both = [&](int half) {
        size[0] = trial(b, 0, stride, height, half);
        size[1] = trial(b, 1, stride, height, half);
        return size[0] != 0 && size[1] != 0;
    };
    bool banded = height >= 4 * trial_band;
    if (!try_both(banded ? 0 : -1))
        return -1;
    bool clear = size[1] > size[0] + size[0] / 20 || size[0] > size[1] + size[1] / 4;
    if (banded && !clear && !try_both(-1))
        return -1;
    return size[1] < size[0] ? 1 : 0;
}
#endif

// The zlib stream of p's rows: for RGB, rows filtered adaptively; for palette pictures the
// smaller of the rows as they stand and the rows filtered adaptively, which drawn pictures of
// bands and gradients often favour.
// Returns which form was kept, its size through size (0 on failure) and the bytes of the
// rows as Pillow compresses them (those in b.filtered[0]) through rows.
int compress_rows(png_buffers &b, const picture &p, bool fast_widen, const std::uint8_t *zero_row,
                  std::size_t &size, std::size_t &rows) {
    if (p.bits == 24) {
        std::size_t row_size = 3 * std::size_t{p.width};
        widen(p.pixels.data(), b.rgb, std::size_t{p.width} * p.height,
              channel_order::red_green_blue, fast_widen);
        std::size_t n = adaptive_rows<3>(b.rgb, row_size, p.height, row_size, zero_row,
                                         b.candidates, b.filtered[0]);
        rows = n;
        size = compress(b, 0, n, true);
        return 0;
    }
    std::size_t row_size = p.row_bytes();
    std::size_t n = plain_rows(p, b.filtered[0]);
    rows = n;
    adaptive_rows<1>(b.filtered[0] + 1, row_size, p.height, 1 + row_size, zero_row, b.candidates,
                     b.filtered[1]);
#ifdef AR2BMP_LIBDEFLATE
    int form = choose_form(b, 1 + row_size, p.height);
    if (form < 0) {
        size = 0;
        return 0;
    }
    size = compress(b, form, n, form == 1);
#else
    // Tall pictures choose their form on a sample, their first eighth of rows: deflate cost
    // 1.25 times one stream instead of twice.
    std::size_t sample = p.height > 64 ? (p.height / 8) * (1 + row_size) : n;
    std::size_t plain = compress(b, 0, sample, false);
    std::size_t filtered = compress(b, 1, sample, true);
    if (plain == 0 || filtered == 0) {
        size = 0;
        return 0;
    }
    int form = filtered < plain ? 1 : 0;
    size = form == 1 ? filtered : plain;
    if (sample < n)
        size = compress(b, form, n, form == 1);
#endif
    return form;
}

// The shortest of the candidate streams; the stream of compress_rows is in buffer which, of
// size bytes, made from rows bytes of rows in b.filtered[0]. Small pictures are compressed as
// Pillow compresses them too: libdeflate's matches are there sometimes a few bytes worse than
// zlib's, and zlib costs little. A stream of several blocks may be shorter re-coded with fewer;
// tried where Pillow's stream is not already longer, and not for long streams, whose tables are a
// small share of them. Returns the buffer of the shortest and its size through size.
int shorten(png_buffers &b, const picture &p, int which, std::size_t &size, std::size_t rows) {
    int spare[2] = {1 - which, 2}; // the other form's buffer and the third
    std::size_t pillows = 0;
#ifdef AR2BMP_LIBDEFLATE
    // Pillow's stream: of the RGB rows as they were filtered, of a palette picture's rows as
    // they stand.
    if (rows <= small_rows)
        pillows = zlib_compress(b.pillow, p.bits == 24 ? Z_FILTERED : Z_DEFAULT_STRATEGY,
                                b.filtered[0], rows, b.compressed[spare[0]]);
#else
    (void)p;
    (void)rows;
#endif
    int best = which;
    std::size_t best_size = size;
    if (pillows != 0 && pillows < size) {
        best = spare[0];
        best_size = pillows;
    }
    if (size <= merge_limit && (pillows == 0 || pillows <= size)) {
        std::size_t merged = merge_blocks(*b.merger, b.compressed[which], size,
                                          b.compressed[spare[1]], compressed_capacity);
        if (merged != 0 && merged < best_size) {
            best = spare[1];
            best_size = merged;
        }
    }
    size = best_size;
    return best;
}

} // namespace

// zlib: level 6, a 32 KiB window, the largest hash memory, and the strategy made for filtered
// data where rows are filtered: the settings of libpng and Pillow, whose streams of the same
// rows are then the same as ours.
static bool start_stream(z_stream &z, int strategy) {
    return deflateInit2(&z, 6, Z_DEFLATED, 15, 9, strategy) == Z_OK;
}

png_buffers *make_png_buffers() {
    auto *b = static_cast<png_buffers *>(std::calloc(1, sizeof(png_buffers)));
    if (b == nullptr)
        return nullptr;
    b->rgb = static_cast<std::uint8_t *>(std::malloc(pixel_capacity));
    b->candidates = static_cast<std::uint8_t *>(std::malloc(3 * largest_rgb_row));
    b->merger = make_block_merger();
    bool ready = b->rgb != nullptr && b->candidates != nullptr && b->merger != nullptr;
    for (int form = 0; form < 2; ++form) {
        b->filtered[form] = static_cast<std::uint8_t *>(std::malloc(filtered_capacity));
        ready = ready && b->filtered[form] != nullptr;
    }
    for (std::uint8_t *&stream : b->compressed) {
        stream = static_cast<std::uint8_t *>(std::malloc(compressed_capacity));
        ready = ready && stream != nullptr;
    }
#ifdef AR2BMP_LIBDEFLATE
    b->deflater = ready ? libdeflate_alloc_compressor(compression_level) : nullptr;
    b->trial = ready ? libdeflate_alloc_compressor(1) : nullptr;
    ready = ready && b->deflater != nullptr && b->trial != nullptr &&
            start_stream(b->pillow, Z_DEFAULT_STRATEGY);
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
    for (libdeflate_compressor *c : {b->deflater, b->trial})
        if (c != nullptr)
            libdeflate_free_compressor(c);
    for (z_stream *z : {&b->pillow})
#else
    for (z_stream *z : {&b->filtered_rows, &b->plain_rows})
#endif
        if (z->state != nullptr)
            deflateEnd(z);
    free_block_merger(b->merger);
    std::free(b->candidates);
    for (std::uint8_t *stream : b->compressed)
        std::free(stream);
    for (std::uint8_t *rows : b->filtered)
        std::free(rows);
    std::free(b->rgb);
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
    std::size_t size = 0;
    std::size_t rows = 0;
    int which = compress_rows(b, p, fast_widen, zero_row, size, rows);
    if (size == 0)
        return status::encode_failed;
    which = shorten(b, p, which, size, rows);
    const std::uint8_t *stream = b.compressed[which];
    for (std::size_t done = 0; done < size; done += idat_piece)
        put_chunk(st, "IDAT", stream + done, size - done < idat_piece ? size - done : idat_piece);
    put_chunk(st, "IEND", nullptr, 0);
    st.flush();
    return st.failed ? status::write_failed : status::ok;
}

} // namespace ar2bmp::detail
