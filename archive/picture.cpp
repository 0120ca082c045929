// Compressed pictures and the containers that group them; their layouts are in
// archive/record_format.h. Items whose first byte is 0x90 are compressed pictures; the
// others are passed over.
#include "archive/walk.h"

namespace ar2bmp::detail {

// The palette block's content, 256 little-endian 15-bit colours; entries the block never
// produced are 0.
static void take_palette(const picture_reader &r, std::size_t produced) {
    std::uint8_t bytes[2 * palette_block_entries];
    copy_with_zeros(bytes, r.decoded, produced, block_header_size, sizeof bytes);
    for (std::size_t i = 0; i < palette_block_entries; ++i) {
        r.palette[i] = static_cast<std::uint16_t>(le16(bytes + 2 * i));
    }
}

// The bytes from start to end, end cut to the archive's length.
static std::size_t room_until(const archive_view &in, std::size_t start, std::size_t end) {
    std::size_t limit = end < in.length ? end : in.length;
    return limit > start ? limit - start : 0;
}

picture_blocks read_compressed_picture(const picture_reader &r, std::size_t start,
                                       picture_kind kind, picture &p) {
    std::int32_t palette_length = 0;
    std::int32_t pixels_length = 0;
    std::size_t produced =
        decode_block(r.in, start + picture_header_size, r.decoded, palette_length);
    // The palette must leave the decode buffer before the pixel block is decoded into it.
    take_palette(r, produced);
    produced =
        decode_block(r.in, start + picture_header_size + palette_length, r.decoded, pixels_length);

    std::uint64_t units = le16(r.decoded + 8); // w: the row length in 2-byte units
    std::uint64_t rows = le16(r.decoded + 10);
    std::uint64_t pixel_bytes = 2 * units * rows;
    bool sixteen = sixteen_colours(r.in, start);
    p.offset = start;
    p.kind = kind;
    p.width = static_cast<std::uint32_t>(sixteen ? 4 * units : 2 * units);
    p.height = static_cast<std::uint32_t>(rows);
    p.bits = sixteen ? 4 : 8;
    picture_blocks blocks{static_cast<std::size_t>(palette_length),
                          static_cast<std::size_t>(pixels_length)};
    p.used = blocks.length();
    // The pixel bytes stay in the decode buffer when the block produced them all; else they
    // go to the pixel buffer, where bytes the block never produced are zero.
    if (pixel_bytes > pixel_capacity) {
        p.refusal = compressed_refusal;
    } else {
        auto count = static_cast<std::size_t>(pixel_bytes);
        if (produced - block_header_size >= count) {
            p.pixels = {r.decoded + block_header_size, count};
        } else {
            copy_with_zeros(r.pixels, r.decoded, produced, block_header_size, count);
            p.pixels = {r.pixels, count};
        }
        p.palette = {r.palette, sixteen ? 16u : palette_block_entries};
    }
    return blocks;
}

std::size_t extract_compressed_picture(walk &w, std::size_t start, picture_kind kind,
                                       std::size_t room_end) {
    picture p;
    read_compressed_picture(w, start, kind, p);
    // A stand-alone record starts on a sector boundary and the next record at the first one
    // after its end.
    if (kind == picture_kind::compressed)
        room_end = static_cast<std::size_t>(next_record(start, p.used));
    else if (room_end == no_slot)
        room_end = start + p.used;
    p.room = room_until(w.in, start, room_end);
    std::size_t used = p.used;
    deliver(w, p);
    return used;
}

// Whether the table's offsets never decrease, entry 0 to entry items.
static bool table_ascends(const archive_view &in, std::size_t start, std::size_t items) {
    for (std::size_t j = 0; j < items; ++j)
        if (container_entry(in, start, j) > container_entry(in, start, j + 1))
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
          ascends_(table_ascends(w.in, start, items)),
          length_(container_entry(w.in, start, items)) {}

    std::size_t slot_end(std::size_t entry) {
        std::uint32_t offset = container_entry(in_, start_, entry);
        if (offset >= length_)
            return no_slot;
        if (ascends_) {
            if (next_ <= entry)
                next_ = entry + 1;
            while (container_entry(in_, start_, next_) <= offset)
                ++next_; // stops at entry items at the latest: the length is larger
            return start_ + container_entry(in_, start_, next_);
        }
        if (reads_left_ < items_)
            return no_slot;
        reads_left_ -= items_;
        std::uint32_t end = length_;
        for (std::size_t j = 0; j < items_; ++j) {
            std::uint32_t other = container_entry(in_, start_, j);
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
    std::size_t items = container_items(w.in, start);
    slot_finder slots(w, start, items);
    for (std::size_t i = 0; i < items && !w.stopped; ++i) {
        std::size_t item = start + container_entry(w.in, start, i);
        if (w.in.u8(item) == picture_signature)
            extract_compressed_picture(w, item, picture_kind::container_item, slots.slot_end(i));
    }
    return container_entry(w.in, start, items);
}

} // namespace ar2bmp::detail
