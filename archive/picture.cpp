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
#include "archive/archive.h"
#include "archive/reader.h"
#include "bitmap/bitmap.h"
#include "common/state.h"

constexpr std::size_t picture_header_size = 8;
constexpr std::size_t decoded_content = 12; // content starts after the 12-byte block header
constexpr unsigned picture_signature = 0x90;
constexpr unsigned sixteen_colour_depth = 8;

static unsigned decoded_u16(std::size_t pos) {
    unsigned low = decode_buffer[pos];
    unsigned high = decode_buffer[pos + 1];
    return low | high << 8;
}

// Why a picture of w units of two bytes by h rows cannot be held, or nullptr when it can.
static const char *indexed_refusal(std::uint64_t w, std::uint64_t h) {
    std::uint64_t row_bytes = 2 * w;
    std::uint64_t padded_row = (row_bytes + 3) & ~static_cast<std::uint64_t>(3);
    if (row_bytes * h > decode_buffer_size - decoded_content)
        return "pixel block larger than the decode buffer";
    if (padded_row * h > pixel_buffer_size)
        return "bitmap rows larger than the pixel buffer";
    return nullptr;
}

std::size_t extract_compressed_picture(std::size_t start, const std::string &archive_base,
                                       std::int32_t &picture_index) {
    std::int32_t palette_length = 0;
    std::int32_t pixels_length = 0;
    std::size_t produced = decode_block(start + picture_header_size, palette_length);
    // The palette must leave decode_buffer before the pixel block is decoded into it.
    copy_decoded(palette_store, decoded_content, sizeof palette_store, produced);
    produced = decode_block(start + picture_header_size + palette_length, pixels_length);

    std::uint32_t w = decoded_u16(8);
    std::uint32_t h = decoded_u16(10);
    bool sixteen_colours = read_u8(start + 4) == sixteen_colour_depth;
    if (const char *refusal = indexed_refusal(w, h)) {
        note_refused(start, refusal);
    } else {
        image_width = static_cast<std::int32_t>(sixteen_colours ? 4 * w : 2 * w);
        image_height = static_cast<std::int32_t>(h);
        copy_decoded(pixel_buffer, decoded_content, std::size_t{2} * w * h, produced);
        write_indexed_bitmap(archive_base, picture_index, sixteen_colours ? 16 : 256);
    }
    ++picture_index;
    return picture_header_size + static_cast<std::size_t>(palette_length) +
           static_cast<std::size_t>(pixels_length);
}

std::size_t extract_container(std::size_t start, const std::string &archive_base,
                              std::int32_t &picture_index) {
    std::size_t items = read_u16(start + 4);
    for (std::size_t i = 0; i < items; ++i) {
        std::size_t item = start + read_u24(start + 8 + 4 * i);
        if (read_u8(item) == picture_signature)
            extract_compressed_picture(item, archive_base, picture_index);
    }
    return read_u24(start + 8 + 4 * items);
}
