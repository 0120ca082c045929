// The record layout, once: the kinds of record and how the walk tells them apart, their
// headers, the raw frame, the depth codes and the sector rounding. The walk, the picture
// decoding and the editor all read records through these; the layout of a block is in
// archive/block_code.h.
//
// Every record starts on a multiple of 2048 bytes; the next one starts at the first multiple
// at or after the end of the current one. Records carry no common header; their first bytes
// tell the kind, tested in this order:
//   "ar0"        container of compressed pictures
//   0x90 0x00    compressed picture
//   0x10 0x00    16-bit picture
//   anything     raw frame: 320 x 224 15-bit colours, no header (143,360 bytes, 70 sectors)
//
// 16-bit picture (little-endian):
//    0  2  0x10 0x00
//    2 14  not interpreted
//   16  2  width W
//   18  2  height H
//   20     W * H 15-bit colours, top row first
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
#pragma once

#include "archive/reader.h"

#include <cstddef>
#include <cstdint>

namespace ar2bmp::detail {

constexpr std::size_t sector_size = 2048; // every record starts on a multiple of this

// Where the record after one of length bytes at off starts. A record always moves the walk
// on, so that a container whose length entry is 0 cannot hold it in place. Lengths are
// 64-bit: a 16-bit picture's 20 + 2 * W * H can pass 4 GiB.
inline std::uint64_t next_record(std::uint64_t off, std::uint64_t length) {
    if (length == 0)
        length = 1;
    return (off + length + sector_size - 1) & ~std::uint64_t{sector_size - 1};
}

enum class record_kind { container, compressed, sixteen_bit, raw_frame };

constexpr unsigned picture_signature = 0x90; // the first byte of every compressed picture

// The kind of the record at off, by its first bytes.
inline record_kind record_kind_at(const archive_view &in, std::size_t off) {
    unsigned first = in.u8(off);
    unsigned second = in.u8(off + 1);
    if (first == 0x61 && second == 0x72 && in.u8(off + 2) == 0x30)
        return record_kind::container;
    if (first == picture_signature && second == 0x00)
        return record_kind::compressed;
    if (first == 0x10 && second == 0x00)
        return record_kind::sixteen_bit;
    return record_kind::raw_frame;
}

// 16-bit pictures.
constexpr std::size_t sixteen_bit_header_size = 20; // the colours start here
inline std::uint32_t sixteen_bit_width(const archive_view &in, std::size_t off) {
    return in.u16(off + 16);
}
inline std::uint32_t sixteen_bit_height(const archive_view &in, std::size_t off) {
    return in.u16(off + 18);
}
// The record's length, 20 + 2 * W * H.
inline std::uint64_t sixteen_bit_length(const archive_view &in, std::size_t off) {
    return sixteen_bit_header_size +
           2 * std::uint64_t{sixteen_bit_width(in, off)} * sixteen_bit_height(in, off);
}

// Raw frames.
constexpr std::uint32_t raw_frame_width = 320;
constexpr std::uint32_t raw_frame_height = 224;
constexpr std::size_t raw_frame_size = raw_frame_width * raw_frame_height * 2;

// Compressed pictures.
constexpr std::size_t picture_header_size = 8;     // the palette block starts here
constexpr unsigned sixteen_colour_depth = 8;       // the depth code of 16-colour pictures
constexpr std::size_t palette_block_entries = 256; // colours of a palette block
inline bool sixteen_colours(const archive_view &in, std::size_t start) {
    return in.u8(start + 4) == sixteen_colour_depth;
}
// A compressed picture's two blocks, as the block decoder reports their lengths.
struct picture_blocks {
    std::size_t palette = 0; // c1
    std::size_t pixels = 0;  // c2
    std::size_t length() const { return picture_header_size + palette + pixels; }
};

// Containers: entries 0 to N - 1 of the table start items, entry N is the length.
constexpr std::size_t container_table_start = 8;
constexpr std::size_t container_entry_size = 4;
inline std::size_t container_items(const archive_view &in, std::size_t start) {
    return in.u16(start + 4);
}
inline std::size_t container_entry_at(std::size_t start, std::size_t entry) {
    return start + container_table_start + container_entry_size * entry;
}
inline std::uint32_t container_entry(const archive_view &in, std::size_t start, std::size_t entry) {
    return in.u24(container_entry_at(start, entry));
}

} // namespace ar2bmp::detail
