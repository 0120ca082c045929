// The record walk once more, for the editor: it follows the same kind tests and lengths as the
// extractor's walk (archive/record_format.h) but notes where every record, container table
// and picture lies instead of delivering pictures. The editor checks the two against each
// other on every put.
#include "archive/edit_layout.h"

#include "archive/block_code.h"
#include "archive/walk.h"

namespace ar2bmp::detail {
namespace {

std::uint64_t container_layout(const archive_view &in, std::size_t start, layout &out) {
    container_span c;
    c.record = out.records.size();
    c.start = start;
    std::size_t count = container_items(in, start);
    c.table_end = container_entry_at(start, count + 1);
    for (std::size_t i = 0; i < count; ++i) {
        std::size_t item = start + container_entry(in, start, i);
        c.items.push_back(item);
        if (in.u8(item) == picture_signature)
            out.pictures.push_back({static_cast<int>(out.pictures.size()),
                                    picture_kind::container_item, item, c.record, i,
                                    out.containers.size(), 0});
    }
    std::uint32_t length = container_entry(in, start, count);
    c.end = start + length;
    out.containers.push_back(std::move(c));
    return length;
}

void add_picture(layout &out, picture_kind kind, std::size_t start, std::uint64_t length) {
    out.pictures.push_back(
        {static_cast<int>(out.pictures.size()), kind, start, out.records.size(), 0, 0, length});
}

} // namespace

// The bytes operation o writes, its count byte (if any) at the end of its stream bytes at pos.
static std::uint64_t written_by(const block_operation &o, const archive_view &in, std::size_t pos) {
    std::uint64_t count = o.count_bias;
    if (has_count_byte(o))
        count += in.u8(pos + o.length - 1);
    return o.distance == distance_rule::none ? o.pattern_size * count : count;
}

block_extent scan_block(const archive_view &in, std::size_t source) {
    block_extent e;
    if (in.u8(source + block_header_size) != compressed_marker) {
        std::size_t size = in.u24(source);
        e.end = size;
        e.expanded = size > block_header_size ? size : block_header_size;
        e.well_formed = size >= block_header_size && source + size <= in.length;
        return e;
    }
    // The stream's operations, each with its operands (which may reach past the stream's
    // end); a byte past the archive's end reads as 0, a literal.
    std::size_t in_pos = source + stream_start;
    std::size_t in_end = in_pos + in.u24(source + 16);
    e.expanded = block_header_size;
    while (in_pos < in_end) {
        if (in_pos >= in.length) { // the rest of the stream: zeros, literals all
            e.expanded += in_end - in_pos;
            in_pos = in_end;
            break;
        }
        unsigned op = operation_of.of[in.u8(in_pos)];
        if (op == 0) {
            e.expanded += 1;
            in_pos += 1;
        } else {
            e.expanded += written_by(block_operations[op - 1], in, in_pos);
            in_pos += block_operations[op - 1].length;
        }
    }
    e.end = in_pos - source;
    e.well_formed = in_pos == in_end && in_end <= in.length;
    return e;
}

std::size_t block_length(const archive_view &in, std::size_t source) {
    return scan_block(in, source).length();
}

picture_blocks blocks_of(const archive_view &in, std::size_t start) {
    std::size_t palette = block_length(in, start + picture_header_size);
    std::size_t pixels = block_length(in, start + picture_header_size + palette);
    return {palette, pixels};
}

void walk_layout(const archive_view &in, layout &out) {
    out.records.clear();
    out.pictures.clear();
    out.containers.clear();
    for (std::uint64_t off = 0; off < in.length;) {
        auto start = static_cast<std::size_t>(off);
        std::uint64_t length = 0;
        picture_kind kind = picture_kind::raw_frame;
        switch (record_kind_at(in, start)) {
        case record_kind::container:
            kind = picture_kind::container_item;
            length = container_layout(in, start, out);
            break;
        case record_kind::compressed:
            kind = picture_kind::compressed;
            length = blocks_of(in, start).length();
            add_picture(out, kind, start, length);
            break;
        case record_kind::sixteen_bit:
            kind = picture_kind::sixteen_bit;
            length = sixteen_bit_length(in, start);
            add_picture(out, kind, start, length);
            break;
        case record_kind::raw_frame:
            length = raw_frame_size;
            add_picture(out, kind, start, length);
            break;
        }
        std::uint64_t next = next_record(off, length);
        int number = kind == picture_kind::container_item ? -1 : out.pictures.back().number;
        out.records.push_back({start, next, kind, number});
        off = next;
    }
}

} // namespace ar2bmp::detail
