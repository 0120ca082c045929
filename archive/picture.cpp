// Compressed pictures and the containers that group them.
//
// Compressed picture (offsets from its first byte):
//    0  1  0x90
//    1  1  0x00 in a stand-alone record (tested by the walk, not inside a container)
//    2  2  not interpreted
//    4  1  depth code: 8 = 16 colours at 4 bits per pixel, anything else 256 colours at 8
//    5  3  not interpreted
//    8     palette block: 256 15-bit colours (512 bytes of content)
//    8+c1  pixel block: header bytes 8-9 give w (row length in 2-byte units), 10-11 the rows h;
//          content h rows of 2 * w bytes, top row first; a 16-colour byte holds two pixels,
//          the left one in the low four bits
// c1 and c2 are the blocks' lengths as the block decoder reports them.
//
// Container (little-endian):
//    0  3      "ar0"
//    3  1      not interpreted
//    4  2      item count N
//    6  2      not interpreted
//    8  4(N+1) offset table: bytes 0-2 of each entry an offset from the container's start,
//              byte 3 not interpreted; entries 0..N-1 start items, entry N is the length
// Items whose first byte is 0x90 are compressed pictures; the others are passed over.
#include "archive/walk.h"

namespace ar2bmp::detail {

constexpr std::size_t picture_header_size = 8;
constexpr unsigned picture_signature = 0x90;
constexpr unsigned sixteen_colour_depth = 8;
constexpr std::size_t palette_entries = 256;

// The palette block's content, 256 little-endian 15-bit colours; entries the block never
// produced are 0.
static void take_palette(walk &w, std::size_t produced) {
    std::uint8_t bytes[2 * palette_entries];
    copy_with_zeros(bytes, w.decoded, produced, block_header_size, sizeof bytes);
    for (std::size_t i = 0; i < palette_entries; ++i) {
        w.palette[i] = static_cast<std::uint16_t>(le16(bytes + 2 * i));
    }
}

std::size_t extract_compressed_picture(walk &w, std::size_t start, picture_kind kind) {
    std::int32_t palette_length = 0;
    std::int32_t pixels_length = 0;
    std::size_t produced =
        decode_block(w.in, start + picture_header_size, w.decoded, palette_length);
    // The palette must leave the decode buffer before the pixel block is decoded into it.
    take_palette(w, produced);
    produced =
        decode_block(w.in, start + picture_header_size + palette_length, w.decoded, pixels_length);

    std::uint64_t units = le16(w.decoded + 8); // w: the row length in 2-byte units
    std::uint64_t rows = le16(w.decoded + 10);
    std::uint64_t pixel_bytes = 2 * units * rows;
    bool sixteen_colours = w.in.u8(start + 4) == sixteen_colour_depth;
    picture p;
    p.offset = start;
    p.kind = kind;
    p.width = static_cast<std::uint32_t>(sixteen_colours ? 4 * units : 2 * units);
    p.height = static_cast<std::uint32_t>(rows);
    p.bits = sixteen_colours ? 4 : 8;
    // The pixel bytes go to the pixel buffer, where bytes the block never produced are zero.
    if (pixel_bytes > pixel_capacity) {
        p.refusal = "compressed picture larger than the pixel buffer";
    } else {
        auto count = static_cast<std::size_t>(pixel_bytes);
        copy_with_zeros(w.pixels, w.decoded, produced, block_header_size, count);
        p.pixels = {w.pixels, count};
        p.palette = {w.palette, sixteen_colours ? 16u : palette_entries};
    }
    deliver(w, p);
    return picture_header_size + static_cast<std::size_t>(palette_length) +
           static_cast<std::size_t>(pixels_length);
}

std::size_t extract_container(walk &w, std::size_t start) {
    std::size_t items = w.in.u16(start + 4);
    for (std::size_t i = 0; i < items && !w.stopped; ++i) {
        std::size_t item = start + w.in.u24(start + 8 + 4 * i);
        if (w.in.u8(item) == picture_signature)
            extract_compressed_picture(w, item, picture_kind::container_item);
    }
    return w.in.u24(start + 8 + 4 * items);
}

} // namespace ar2bmp::detail
