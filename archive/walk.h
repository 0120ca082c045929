// The archive decoding's inner parts, shared by the walk, the block decoder, the compressed
// pictures and the editor; not part of the public header. The record layout is in
// archive/record_format.h, the block layout in archive/block_code.h.
#pragma once

#include "ar2bmp/ar2bmp.h"
#include "archive/block_code.h"
#include "archive/reader.h"
#include "archive/record_format.h"

#include <cstddef>
#include <cstdint>

namespace ar2bmp::detail {

// An archive and the buffers its pictures are read into.
struct picture_reader {
    archive_view in;
    std::uint8_t *pixels;   // pixel_capacity bytes
    std::uint8_t *decoded;  // decode_capacity bytes
    std::uint16_t *palette; // 256 entries: a compressed picture's whole palette block
};

// Everything one walk uses: the archive it reads, the extractor's buffers it writes and the
// sink it delivers to.
struct walk : picture_reader {
    picture_sink &sink;
    int number = 0;       // the next picture's running number
    bool stopped = false; // the sink asked to stop
    // Entries that searches of containers' tables out of order may still read in this walk:
    // each picture item searches its whole table, which a hostile archive could make cost
    // items x entries reads for every container.
    std::size_t table_reads_left = std::size_t{1} << 24;
};

// Hands p to the sink, numbered, and counts it.
void deliver(walk &w, picture &p);

// Visits the records of w's archive from its start, delivering their pictures, until its end
// or until the sink asks to stop.
void walk_records(walk &w);

// Expands the block at archive position source into decoded: its 12 header bytes, then its
// content. consumed receives the block's length rounded up to a multiple of 4. Returns how
// many bytes of decoded the block produced, header included; nothing past that is its own.
std::size_t decode_block(const archive_view &in, std::size_t source, std::uint8_t *decoded,
                         std::int32_t &consumed);

// Why a picture is refused: its pixels would not fit the buffers. The one copy of each text,
// which lives as long as the program.
inline constexpr char sixteen_bit_refusal[] = "16-bit picture larger than the pixel buffer";
inline constexpr char compressed_refusal[] = "compressed picture larger than the pixel buffer";

// The pictures of the three kinds of record that hold one, read as the walk delivers them:
// offset, kind, sizes, bits, and pixels and palette (valid until r's buffers are used again)
// or the refusal. The number is left to the caller.
void read_sixteen_bit_picture(const picture_reader &r, std::size_t off, picture &p);
void read_raw_frame(const picture_reader &r, std::size_t off, picture &p);
// kind is compressed (a record of its own) or container_item. Also sets p.used; r.palette
// holds the picture's whole palette block after it.
picture_blocks read_compressed_picture(const picture_reader &r, std::size_t start,
                                       picture_kind kind, picture &p);

// The two compressed record kinds; each returns the record's length in bytes. room_end is
// where a container item's room ends (its slot in the table), or no_slot for an item that
// has only its own bytes; a stand-alone record's room ends at the next sector boundary.
constexpr std::size_t no_slot = static_cast<std::size_t>(-1);
std::size_t extract_compressed_picture(walk &w, std::size_t start, picture_kind kind,
                                       std::size_t room_end = no_slot);
std::size_t extract_container(walk &w, std::size_t start);

} // namespace ar2bmp::detail
