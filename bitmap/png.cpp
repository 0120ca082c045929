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
// Filters, as the PNG specification advises: none for palette pictures; for RGB each row
// takes the filter (none, sub, up, average, Paeth) whose output has the smallest sum of
// absolute values, read as signed bytes.
#include "bitmap/stage.h"
#include "bitmap/widen.h"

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
constexpr int compression_level = 6;
constexpr std::size_t idat_piece = 1 << 17; // IDAT chunks of at most this many data bytes

} // namespace

struct png_buffers {
    std::uint8_t *rgb;        // a 24-bit picture widened to red, green, blue
    std::uint8_t *filtered;   // the rows with their filter bytes
    std::uint8_t *compressed; // the zlib stream
#ifdef AR2BMP_LIBDEFLATE
    libdeflate_compressor *deflater;
#else
    z_stream deflater;
#endif
};

namespace {

std::uint32_t chunk_crc(const std::uint8_t *type_and_data, std::size_t size) {
#ifdef AR2BMP_LIBDEFLATE
    return libdeflate_crc32(0, type_and_data, size);
#else
    uLong crc = crc32(0L, Z_NULL, 0);
    while (size > 0) {
        auto piece = static_cast<uInt>(size < (1u << 30) ? size : (1u << 30));
        crc = crc32(crc, type_and_data, piece);
        type_and_data += piece;
        size -= piece;
    }
    return static_cast<std::uint32_t>(crc);
#endif
}

std::uint32_t extend_crc(std::uint32_t crc, const std::uint8_t *data, std::size_t size) {
    if (size == 0)
        return crc; // zlib's crc32 would take a null data pointer as a request to start over
#ifdef AR2BMP_LIBDEFLATE
    return libdeflate_crc32(crc, data, size);
#else
    return static_cast<std::uint32_t>(crc32(crc, data, static_cast<uInt>(size)));
#endif
}

void put_u32be(stage &st, std::uint32_t value) {
    std::uint8_t *p = st.reserve(4);
    p[0] = static_cast<std::uint8_t>(value >> 24); // most significant byte first
    p[1] = static_cast<std::uint8_t>(value >> 16 & 0xFF);
    p[2] = static_cast<std::uint8_t>(value >> 8 & 0xFF);
    p[3] = static_cast<std::uint8_t>(value & 0xFF);
    st.used += 4;
}

void put_chunk(stage &st, const char type[4], const std::uint8_t *data, std::size_t size) {
    put_u32be(st, static_cast<std::uint32_t>(size));
    auto type_bytes = reinterpret_cast<const std::uint8_t *>(type);
    st.put(type_bytes, 4);
    st.put(data, size);
    put_u32be(st, extend_crc(chunk_crc(type_bytes, 4), data, size));
}

void put_header(stage &st, const picture &p) {
    std::uint8_t ihdr[13];
    auto be32 = [&ihdr](std::size_t at, std::uint32_t v) {
        ihdr[at] = static_cast<std::uint8_t>(v >> 24);
        ihdr[at + 1] = static_cast<std::uint8_t>(v >> 16 & 0xFF);
        ihdr[at + 2] = static_cast<std::uint8_t>(v >> 8 & 0xFF);
        ihdr[at + 3] = static_cast<std::uint8_t>(v & 0xFF);
    };
    be32(0, p.width);
    be32(4, p.height);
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

unsigned paeth(unsigned left, unsigned up, unsigned up_left) {
    int estimate = static_cast<int>(left + up) - static_cast<int>(up_left);
    int to_left = std::abs(estimate - static_cast<int>(left));
    int to_up = std::abs(estimate - static_cast<int>(up));
    int to_up_left = std::abs(estimate - static_cast<int>(up_left));
    if (to_left <= to_up && to_left <= to_up_left)
        return left;
    return to_up <= to_up_left ? up : up_left;
}

// The filtered byte of filter type at x of a row of RGB bytes (3 bytes per pixel), the row
// above being prior (all zero above the top row).
template <int type>
std::uint8_t filter_byte(const std::uint8_t *row, const std::uint8_t *prior, std::size_t x) {
    unsigned left = x >= 3 ? row[x - 3] : 0;
    unsigned up = prior[x];
    unsigned up_left = x >= 3 ? prior[x - 3] : 0;
    unsigned predicted = type == 0   ? 0
                         : type == 1 ? left
                         : type == 2 ? up
                         : type == 3 ? (left + up) / 2
                                     : paeth(left, up, up_left);
    return static_cast<std::uint8_t>((row[x] - predicted) & 0xFF);
}

unsigned magnitude(std::uint8_t filtered) {
    return filtered < 128 ? filtered : 256u - filtered;
}

template <int type>
unsigned long filter_cost(const std::uint8_t *row, const std::uint8_t *prior, std::size_t size) {
    unsigned long sum = 0;
    for (std::size_t x = 0; x < size; ++x)
        sum += magnitude(filter_byte<type>(row, prior, x));
    return sum;
}

template <int type>
void apply_filter(const std::uint8_t *row, const std::uint8_t *prior, std::size_t size,
                  std::uint8_t *out) {
    for (std::size_t x = 0; x < size; ++x)
        out[x] = filter_byte<type>(row, prior, x);
}

// Filters one RGB row into out (its filter byte first) with the filter of least magnitude.
void filter_rgb_row(const std::uint8_t *row, const std::uint8_t *prior, std::size_t size,
                    std::uint8_t *out) {
    unsigned long costs[5] = {filter_cost<0>(row, prior, size), filter_cost<1>(row, prior, size),
                              filter_cost<2>(row, prior, size), filter_cost<3>(row, prior, size),
                              filter_cost<4>(row, prior, size)};
    int best = 0;
    for (int type = 1; type < 5; ++type)
        if (costs[type] < costs[best])
            best = type;
    out[0] = static_cast<std::uint8_t>(best);
    switch (best) {
    case 0:
        return apply_filter<0>(row, prior, size, out + 1);
    case 1:
        return apply_filter<1>(row, prior, size, out + 1);
    case 2:
        return apply_filter<2>(row, prior, size, out + 1);
    case 3:
        return apply_filter<3>(row, prior, size, out + 1);
    default:
        return apply_filter<4>(row, prior, size, out + 1);
    }
}

// The filtered rows of p in b.filtered; returns their size.
std::size_t filter_rows(png_buffers &b, const picture &p, bool fast_widen,
                        const std::uint8_t *zero_row) {
    std::size_t height = p.height;
    std::uint8_t *out = b.filtered;
    if (p.bits == 24) {
        std::size_t row_size = 3 * std::size_t{p.width};
        widen(p.pixels.data(), b.rgb, std::size_t{p.width} * height, channel_order::red_green_blue,
              fast_widen);
        for (std::size_t y = 0; y < height; ++y, out += 1 + row_size)
            filter_rgb_row(b.rgb + y * row_size, y > 0 ? b.rgb + (y - 1) * row_size : zero_row,
                           row_size, out);
        return out - b.filtered;
    }
    std::size_t row_size = p.row_bytes();
    for (std::size_t y = 0; y < height; ++y) {
        const std::uint8_t *row = p.pixels.data() + y * row_size;
        *out++ = 0; // filter type none
        if (p.bits == 4) {
            for (std::size_t x = 0; x < row_size; ++x)
                out[x] = static_cast<std::uint8_t>((row[x] << 4 | row[x] >> 4) & 0xFF);
        } else {
            std::memcpy(out, row, row_size);
        }
        out += row_size;
    }
    return out - b.filtered;
}

// The zlib stream of size filtered bytes in b.compressed; returns its size, 0 on failure.
std::size_t compress(png_buffers &b, std::size_t size) {
#ifdef AR2BMP_LIBDEFLATE
    return libdeflate_zlib_compress(b.deflater, b.filtered, size, b.compressed,
                                    compressed_capacity);
#else
    if (deflateReset(&b.deflater) != Z_OK)
        return 0;
    b.deflater.next_in = b.filtered;
    b.deflater.avail_in = static_cast<uInt>(size);
    b.deflater.next_out = b.compressed;
    b.deflater.avail_out = static_cast<uInt>(compressed_capacity);
    if (deflate(&b.deflater, Z_FINISH) != Z_STREAM_END)
        return 0;
    return compressed_capacity - b.deflater.avail_out;
#endif
}

} // namespace

png_buffers *make_png_buffers() {
    auto *b = static_cast<png_buffers *>(std::calloc(1, sizeof(png_buffers)));
    if (b == nullptr)
        return nullptr;
    b->rgb = static_cast<std::uint8_t *>(std::malloc(pixel_capacity));
    b->filtered = static_cast<std::uint8_t *>(std::malloc(filtered_capacity));
    b->compressed = static_cast<std::uint8_t *>(std::malloc(compressed_capacity));
    bool ready = b->rgb != nullptr && b->filtered != nullptr && b->compressed != nullptr;
#ifdef AR2BMP_LIBDEFLATE
    b->deflater = ready ? libdeflate_alloc_compressor(compression_level) : nullptr;
    ready = ready && b->deflater != nullptr;
#else
    ready = ready && deflateInit(&b->deflater, compression_level) == Z_OK;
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
    if (b->deflater.state != nullptr)
        deflateEnd(&b->deflater);
#endif
    std::free(b->compressed);
    std::free(b->filtered);
    std::free(b->rgb);
    std::free(b);
}

status write_png(stage &st, png_buffers &b, const picture &p, bool fast_widen) {
    if (p.refusal != nullptr)
        return status::refused;
    if (p.width == 0 || p.height == 0)
        return status::empty_picture;
    put_header(st, p);
    st.flush();
    // The filters see a row of zeros above the first; the emptied staging block holds it
    // (a row of 3 * 65535 bytes at most).
    std::uint8_t *zero_row = st.block;
    std::memset(zero_row, 0, stage_size);
    std::size_t filtered = filter_rows(b, p, fast_widen, zero_row);
    std::size_t size = compress(b, filtered);
    if (size == 0)
        return status::encode_failed;
    for (std::size_t done = 0; done < size; done += idat_piece)
        put_chunk(st, "IDAT", b.compressed + done,
                  size - done < idat_piece ? size - done : idat_piece);
    put_chunk(st, "IEND", nullptr, 0);
    st.flush();
    return st.failed ? status::write_failed : status::ok;
}

} // namespace ar2bmp::detail
