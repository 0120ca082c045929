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

// The bytes from start to end, end cut to the archive's length.
static std::size_t room_until(const archive_view &in, std::size_t start, std::size_t end) {
    std::size_t limit = end < in.length ? end : in.length;
    return limit > start ? limit - start : 0;
}

std::size_t extract_compressed_picture(walk &w, std::size_t start, picture_kind kind,
                                       std::size_t room_end) {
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
    p.used = picture_header_size + static_cast<std::size_t>(palette_length) +
             static_cast<std::size_t>(pixels_length);
    // A stand-alone record starts on a sector boundary and the next record at the first one
    // after its end.
    if (kind == picture_kind::compressed)
        room_end = (start + p.used + sector_size - 1) & ~(sector_size - 1);
    else if (room_end == no_slot)
        room_end = start + p.used;
    p.room = room_until(w.in, start, room_end);
    // The pixel bytes stay in the decode buffer when the block produced them all; else they
    // go to the pixel buffer, where bytes the block never produced are zero.
    if (pixel_bytes > pixel_capacity) {
        p.refusal = "compressed picture larger than the pixel buffer";
    } else {
        auto count = static_cast<std::size_t>(pixel_bytes);
        if (produced - block_header_size >= count) {
            p.pixels = {w.decoded + block_header_size, count};
        } else {
            copy_with_zeros(w.pixels, w.decoded, produced, block_header_size, count);
            p.pixels = {w.pixels, count};
        }
        p.palette = {w.palette, sixteen_colours ? 16u : palette_entries};
    }
    std::size_t used = p.used;
    deliver(w, p);
    return used;
}

// The container's table: entries 0 to items - 1 start items, entry items is the length.
static std::uint32_t table_offset(const archive_view &in, std::size_t start, std::size_t entry) {
    return in.u24(start + 8 + 4 * entry);
}

// Whether the table's offsets never decrease, entry 0 to entry items.
static bool table_ascends(const archive_view &in, std::size_t start, std::size_t items) {
    for (std::size_t j = 0; j < items; ++j)
        if (table_offset(in, start, j) > table_offset(in, start, j + 1))
            return false;
    return true;
}

// An item's slot ends at the nearest larger offset of the table: bytes up to there belong to
// no other item nor past the container. An item at or past the container's end has no slot.
// In an ascending table the next larger offset lies ahead, and each search resumes where the
// previous item's ended; other tables are searched whole for each item, as long as the
// walk's budget of such reads lasts (then an item has only its own bytes).
class slot_finder {
  public:
    slot_finder(walk &w, std::size_t start, std::size_t items)
        : in_(w.in), reads_left_(w.table_reads_left), start_(start), items_(items),
          ascends_(table_ascends(w.in, start, items)), length_(table_offset(w.in, start, items)) {}

    std::size_t slot_end(std::size_t entry) {
        std::uint32_t offset = table_offset(in_, start_, entry);
        if (offset >= length_)
            return no_slot;
        if (ascends_) {
            if (next_ <= entry)
                next_ = entry + 1;
            while (table_offset(in_, start_, next_) <= offset)
                ++next_; // stops at entry items at the latest: the length is larger
            return start_ + table_offset(in_, start_, next_);
        }
        if (reads_left_ < items_)
            return no_slot;
        reads_left_ -= items_;
        std::uint32_t end = length_;
        for (std::size_t j = 0; j < items_; ++j) {
            std::uint32_t other = table_offset(in_, start_, j);
            if (other > offset && other < end)
                end = other;
        }
        return start_ + end;
    }

  private:
    const archive_view &in_;
    std::size_t &reads_left_;
    std::size_t start_;
    std::size_t items_;
    bool ascends_;
    std::uint32_t length_;
    std::size_t next_ = 0; // ascending tables: where the last search ended
};

std::size_t extract_container(walk &w, std::size_t start) {
    std::size_t items = w.in.u16(start + 4);
    slot_finder slots(w, start, items);
    for (std::size_t i = 0; i < items && !w.stopped; ++i) {
        std::size_t item = start + table_offset(w.in, start, i);
        if (w.in.u8(item) == picture_signature)
            extract_compressed_picture(w, item, picture_kind::container_item, slots.slot_end(i));
    }
    return table_offset(w.in, start, items);
}

} // namespace ar2bmp::detail
