// The BMP reader.
//
// File header (14 bytes, little-endian): "BM", file size, two reserved 16-bit fields, offset of
// the pixel data (32-bit). Then an info header whose first 32-bit field is its size:
//   12  BITMAPCOREHEADER: 16-bit width and height, planes, bits per pixel; colour table of
//       3-byte entries (blue, green, red)
//   40  BITMAPINFOHEADER: 32-bit signed width and height (negative height: rows top-down),
//       planes, bits per pixel, compression, image size, resolutions, colours used, important
//       colours; with compression 3 (BI_BITFIELDS) or 6 (BI_ALPHABITFIELDS) the red, green,
//       blue (and alpha) masks follow it
//   52, 56  the same with the red, green, blue (and alpha) masks inside it
//   64  OS/2 2.x: the 40 bytes of BITMAPINFOHEADER, then fields of its own (units, halftoning,
//       colour encoding); its compressions 0-2 are Windows' (3 and 4 are Huffman and RLE24)
//   108 BITMAPV4HEADER, 124 BITMAPV5HEADER: masks at 40-55 (red, green, blue, alpha), then
//       colour space fields this reader does not need
// Colour table: after the header (and the masks of a 40-byte header), 4-byte entries (blue,
// green, red, 0); "colours used" entries, or 2^bits when it is 0. Rows are padded to a
// multiple of 4 bytes; a positive height stores the bottom row first. Compression 0 (BI_RGB):
// 16-bit pixels are 5-5-5 and 32-bit pixels 8-8-8 with an unused top byte. RLE8 (1) and RLE4
// (2) code bottom-up rows as pairs (count, index) and escapes after a 0 count: 0 end of row,
// 1 end of picture, 2 a move right and up by the next two bytes, n >= 3 that many indices as
// they stand, padded to an even length. Runs may reach into a row's padding (see
// read_rle_rows).
#include "input/readers.h"

#include <bit>

namespace ar2bmp::detail {
namespace {

constexpr const char *format = "BMP";
constexpr std::size_t file_header_size = 14;

enum compression : std::uint32_t { rgb = 0, rle8 = 1, rle4 = 2, bitfields = 3, alphabitfields = 6 };

struct bmp_header {
    std::uint32_t header_size = 0;
    std::int64_t width = 0;
    std::int64_t height = 0; // negative: top-down
    unsigned bits = 0;
    std::uint32_t compression = rgb;
    std::uint32_t image_size = 0;
    std::uint32_t colours_used = 0;
    std::uint32_t masks[4] = {}; // red, green, blue, alpha
    bool has_masks = false;
    std::uint64_t table = 0;      // offset of the colour table
    std::uint64_t pixel_data = 0; // offset of the pixel data
};

// One channel mask: where its lowest bit is and how many bits it has.
struct channel {
    unsigned shift = 0;
    unsigned bits = 0;
};

// Why a mask cannot be read, or "": it must be one run of set bits, of at most 16 bits, inside
// the pixel's bits.
std::string channel_of(std::uint32_t mask, unsigned pixel_bits, channel &out) {
    out = {};
    if (mask == 0)
        return "";
    out.shift = static_cast<unsigned>(std::countr_zero(mask));
    out.bits = static_cast<unsigned>(std::popcount(mask));
    // One run: shifted down, the mask is 2^n - 1, so adding 1 carries through all of it (a
    // full 32-bit mask wraps to 0). No shift by 32 is made.
    std::uint32_t run = mask >> out.shift;
    if ((run & (run + 1)) != 0)
        return "a colour mask that is not one run of bits";
    if (out.bits > 16)
        return "a colour mask of " + std::to_string(out.bits) + " bits (at most 16 are read)";
    if (pixel_bits < 32 && mask >> pixel_bits != 0)
        return "a colour mask outside the " + std::to_string(pixel_bits) + " bits of a pixel";
    return "";
}

status read_header(file_view f, picture_file &out, bmp_header &h) {
    if (!f.has(0, file_header_size + 4))
        return damaged(out, format, "the file ends inside its header");
    h.pixel_data = f.u32(10);
    h.header_size = f.u32(14);
    std::size_t info = file_header_size;
    if (h.header_size == 12) {
        if (!f.has(info, 12))
            return damaged(out, format, "the file ends inside its header");
        h.width = f.u16(info + 4);
        h.height = f.u16(info + 6);
        h.bits = f.u16(info + 10);
        h.table = info + 12;
        return status::ok;
    }
    if (h.header_size != 40 && h.header_size != 52 && h.header_size != 56 && h.header_size != 64 &&
        h.header_size != 108 && h.header_size != 124)
        return damaged(out, format,
                       "an info header of " + std::to_string(h.header_size) +
                           " bytes (12, 40, 52, 56, 64, 108 or 124 are read)");
    if (!f.has(info, h.header_size))
        return damaged(out, format, "the file ends inside its header");
    h.width = static_cast<std::int32_t>(f.u32(info + 4));
    h.height = static_cast<std::int32_t>(f.u32(info + 8));
    h.bits = f.u16(info + 14);
    h.compression = f.u32(info + 16);
    h.image_size = f.u32(info + 20);
    h.colours_used = f.u32(info + 32);
    h.table = info + h.header_size;
    if (h.header_size == 64) {
        if (h.compression != rgb && h.compression != rle8 && h.compression != rle4)
            return damaged(out, format,
                           "an OS/2 header with compression " + std::to_string(h.compression) +
                               " (Huffman or RLE24), which is not read");
        return status::ok;
    }
    bool mask_fields = h.compression == bitfields || h.compression == alphabitfields;
    if (h.header_size > 40) {
        for (unsigned i = 0; i < 4; ++i)
            h.masks[i] = 4 * i + 40 < h.header_size ? f.u32(info + 40 + 4 * i) : 0;
        h.has_masks = mask_fields;
    } else if (mask_fields) {
        unsigned count = h.compression == alphabitfields ? 4 : 3;
        if (!f.has(h.table, 4 * count))
            return damaged(out, format, "the file ends inside its colour masks");
        for (unsigned i = 0; i < count; ++i)
            h.masks[i] = f.u32(static_cast<std::size_t>(h.table) + 4 * i);
        h.table += 4 * count;
        h.has_masks = true;
    }
    if (h.header_size >= 56 && h.compression == rgb)
        h.masks[3] = 0; // BI_RGB has no alpha, whatever the field holds
    return status::ok;
}

// Which combinations of bits and compression are read.
bool known_form(const bmp_header &h) {
    switch (h.compression) {
    case rgb:
        return h.bits == 1 || h.bits == 4 || h.bits == 8 || h.bits == 16 || h.bits == 24 ||
               h.bits == 32;
    case rle8:
        return h.bits == 8;
    case rle4:
        return h.bits == 4;
    case bitfields:
    case alphabitfields:
        return h.bits == 16 || h.bits == 32;
    default:
        return false;
    }
}

// The entries of an indexed picture's colour table: "colours used", or 2^bits when it is 0;
// no more than an index can reach.
std::uint32_t table_entries(const bmp_header &h) {
    std::uint32_t most = std::uint32_t{1} << h.bits;
    return h.colours_used == 0 || h.colours_used > most ? most : h.colours_used;
}

status read_colour_table(file_view f, const bmp_header &h, picture_file &out,
                         std::vector<bool> &entry_cut) {
    std::uint32_t count = table_entries(h);
    std::size_t entry = h.header_size == 12 ? 3 : 4;
    if (!f.has(h.table, std::uint64_t{count} * entry))
        return damaged(out, format, "the file ends inside its colour table");
    entry_cut.assign(count, false);
    for (std::uint32_t i = 0; i < count; ++i) {
        auto at = static_cast<std::size_t>(h.table + std::uint64_t{i} * entry);
        bool cut = false;
        out.image.palette.push_back(colour_of(f.u8(at + 2), f.u8(at + 1), f.u8(at), cut));
        entry_cut[i] = cut;
    }
    return status::ok;
}

// The file row that holds picture row y (0 = top).
std::uint64_t file_row(const bmp_header &h, std::uint32_t y, std::uint32_t rows) {
    return h.height < 0 ? y : rows - 1 - y;
}

status read_indexed_rows(file_view f, const bmp_header &h, picture_file &out) {
    owned_picture &p = out.image;
    std::uint64_t stride = (std::uint64_t{p.width} * h.bits + 31) / 32 * 4;
    if (!f.has(h.pixel_data, stride * p.height))
        return damaged(out, format, "the pixel data ends before the last row");
    unsigned per_byte = 8 / h.bits;
    unsigned mask = (1u << h.bits) - 1;
    for (std::uint32_t y = 0; y < p.height; ++y) {
        auto row = static_cast<std::size_t>(h.pixel_data + file_row(h, y, p.height) * stride);
        std::uint8_t *dest = p.pixels.data() + static_cast<std::size_t>(y) * p.width;
        for (std::uint32_t x = 0; x < p.width; ++x) {
            unsigned byte = f.data[row + x / per_byte];
            unsigned shift = 8 - h.bits * (x % per_byte + 1); // the left pixel in the high bits
            dest[x] = static_cast<std::uint8_t>(byte >> shift & mask);
        }
    }
    return status::ok;
}

// RLE8 and RLE4: pixels the code never reaches (skipped by a move or an early end of row or
// of the picture) keep index 0. A run may reach into its row's padding (the row's pixels
// rounded up to a whole number of 32-bit words): an encoder of padded rows, as ImageMagick's
// RLE8 is, codes the padding bytes too, and readers (Pillow among them) drop what lies past
// the row's end, as this one does. A run that reaches past the padding is damage.
status read_rle_rows(file_view f, const bmp_header &h, picture_file &out) {
    owned_picture &p = out.image;
    if (h.height < 0)
        return damaged(out, format, "a top-down picture with run-length coding");
    std::uint64_t end = f.length;
    if (h.pixel_data > end)
        return damaged(out, format, "the pixel data starts past the end of the file");
    if (h.image_size != 0 && h.image_size < end - h.pixel_data)
        end = h.pixel_data + h.image_size;
    bool four = h.compression == rle4;
    auto pos = static_cast<std::size_t>(h.pixel_data);
    auto in_end = static_cast<std::size_t>(end);
    // The pixels a padded row holds: a whole number of 32-bit words.
    std::uint64_t padded_row = (std::uint64_t{p.width} * h.bits + 31) / 32 * 32 / h.bits;
    std::uint64_t x = 0;
    std::uint64_t file_y = 0; // rows from the bottom
    // Stores a pixel of the current row; one in the row's padding is dropped.
    auto put = [&](unsigned index) {
        if (x < p.width) {
            std::size_t y = p.height - 1 - static_cast<std::size_t>(file_y);
            p.pixels[y * p.width + static_cast<std::size_t>(x)] = static_cast<std::uint8_t>(index);
        }
        ++x;
    };
    auto where = [&]() {
        return "row " + std::to_string(file_y) + " from the bottom, column " + std::to_string(x);
    };
    while (pos + 1 < in_end) {
        unsigned count = f.data[pos];
        unsigned value = f.data[pos + 1];
        pos += 2;
        if (count > 0) {
            if (file_y >= p.height || x + count > padded_row)
                return damaged(out, format, "a run passes the end of its row at " + where());
            for (unsigned i = 0; i < count; ++i)
                put(four ? (i % 2 == 0 ? value >> 4 : value & 0x0F) : value);
            continue;
        }
        if (value == 0) {
            x = 0;
            ++file_y;
        } else if (value == 1) {
            return status::ok;
        } else if (value == 2) {
            if (pos + 1 >= in_end)
                return damaged(out, format, "the data ends inside a move");
            x += f.data[pos];
            file_y += f.data[pos + 1];
            pos += 2;
            if (x > p.width || file_y > p.height)
                return damaged(out, format, "a move leaves the picture at " + where());
        } else {
            std::size_t bytes = four ? (value + 1) / 2 : value;
            std::size_t padded = (bytes + 1) & ~std::size_t{1};
            if (padded > in_end - pos)
                return damaged(out, format, "the data ends inside a literal run at " + where());
            if (file_y >= p.height || x + value > padded_row)
                return damaged(out, format,
                               "a literal run passes the end of its row at " + where());
            for (unsigned i = 0; i < value; ++i) {
                unsigned byte = f.data[pos + (four ? i / 2 : i)];
                put(four ? (i % 2 == 0 ? byte >> 4 : byte & 0x0F) : byte);
            }
            pos += padded;
        }
    }
    // Editors end the code with its end mark; data that stops before it is a file cut short,
    // whose missing rows must not pass for index 0.
    return damaged(out, format, "the run-length data ends before its end mark at " + where());
}

status check_indices(const std::vector<bool> &entry_cut, picture_file &out) {
    const owned_picture &p = out.image;
    for (std::size_t k = 0; k < p.pixels.size(); ++k) {
        unsigned index = p.pixels[k];
        if (index >= p.palette.size())
            return damaged(out, format,
                           "pixel (" + std::to_string(k % p.width) + ", " +
                               std::to_string(k / p.width) + ") has index " +
                               std::to_string(index) + ", past the " +
                               std::to_string(p.palette.size()) + " colours of its table");
        if (entry_cut[index])
            ++out.pixels_cut;
    }
    return status::ok;
}

status read_direct_rows(file_view f, const bmp_header &h, picture_file &out) {
    owned_picture &p = out.image;
    std::uint32_t masks[4] = {0x7C00, 0x03E0, 0x001F, 0}; // BI_RGB 16-bit: 5-5-5
    if (h.bits != 16)
        masks[0] = 0x00FF0000, masks[1] = 0x0000FF00, masks[2] = 0x000000FF;
    if (h.has_masks)
        for (int i = 0; i < 4; ++i)
            masks[i] = h.masks[i];
    channel ch[4];
    for (int i = 0; i < 4; ++i) {
        std::string why = channel_of(masks[i], h.bits, ch[i]);
        if (!why.empty())
            return damaged(out, format, why);
    }
    if ((masks[0] & masks[1]) != 0 || (masks[0] & masks[2]) != 0 || (masks[1] & masks[2]) != 0)
        return damaged(out, format, "colour masks that overlap");
    unsigned bytes = h.bits / 8;
    std::uint64_t stride = (std::uint64_t{p.width} * h.bits + 31) / 32 * 4;
    if (!f.has(h.pixel_data, stride * p.height))
        return damaged(out, format, "the pixel data ends before the last row");
    std::uint32_t opaque = (std::uint32_t{1} << ch[3].bits) - 1;
    for (std::uint32_t y = 0; y < p.height; ++y) {
        auto row = static_cast<std::size_t>(h.pixel_data + file_row(h, y, p.height) * stride);
        std::uint8_t *dest = p.pixels.data() + 2 * static_cast<std::size_t>(y) * p.width;
        for (std::uint32_t x = 0; x < p.width; ++x) {
            std::size_t at = row + std::size_t{x} * bytes;
            std::uint32_t v = bytes == 2   ? f.u16(at)
                              : bytes == 3 ? f.u16(at) | std::uint32_t{f.u8(at + 2)} << 16
                                           : f.u32(at);
            bool cut = false;
            unsigned c[3];
            for (int i = 0; i < 3; ++i)
                c[i] = channel_to_5((v & masks[i]) >> ch[i].shift, ch[i].bits, cut);
            if (ch[3].bits > 0 && ((v & masks[3]) >> ch[3].shift) != opaque)
                out.transparency = true;
            if (cut)
                ++out.pixels_cut;
            unsigned colour = c[0] | c[1] << 5 | c[2] << 10;
            dest[2 * x] = static_cast<std::uint8_t>(colour & 0xFF);
            dest[2 * x + 1] = static_cast<std::uint8_t>(colour >> 8);
        }
    }
    return status::ok;
}

} // namespace

status read_bmp(file_view f, picture_file &out) {
    bmp_header h;
    status s = read_header(f, out, h);
    if (s != status::ok)
        return s;
    if (!known_form(h))
        return damaged(out, format,
                       std::to_string(h.bits) + " bits per pixel with compression " +
                           std::to_string(h.compression) + " is not read");
    std::uint64_t rows =
        h.height < 0 ? static_cast<std::uint64_t>(-h.height) : static_cast<std::uint64_t>(h.height);
    if (h.width < 0)
        return damaged(out, format, "a negative width");
    // The pixel data follows the headers (and the masks); an offset inside them is a lie that
    // would read header bytes as pixels.
    if (h.pixel_data < h.table)
        return damaged(out, format, "the pixel data starts inside its headers");
    // A writer that counted the headers but not the colour table gives the table's own offset
    // for the pixels: they follow the table, as Pillow reads them.
    if (h.bits <= 8 && h.pixel_data == h.table)
        h.pixel_data += std::uint64_t{table_entries(h)} * (h.header_size == 12 ? 3 : 4);
    s = check_size(out, format, static_cast<std::uint64_t>(h.width), rows);
    if (s != status::ok)
        return s;
    bool indexed = h.bits <= 8;
    start_picture(out, static_cast<std::uint32_t>(h.width), static_cast<std::uint32_t>(rows),
                  indexed ? 8 : 24);
    if (!indexed)
        return read_direct_rows(f, h, out);
    std::vector<bool> entry_cut;
    s = read_colour_table(f, h, out, entry_cut);
    if (s == status::ok)
        s = h.compression == rgb ? read_indexed_rows(f, h, out) : read_rle_rows(f, h, out);
    if (s == status::ok)
        s = check_indices(entry_cut, out);
    return s;
}

} // namespace ar2bmp::detail
