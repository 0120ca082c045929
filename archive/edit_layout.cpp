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

std::size_t block_length(const archive_view &in, std::size_t source) {
    if (in.u8(source + block_header_size) != compressed_marker)
        return round_up_4(in.u24(source));
    // The stream's operations, each with its operands (which may reach past the stream's
    // end); a byte past the archive's end reads as 0, a literal.
    std::size_t in_pos = source + stream_start;
    std::size_t in_end = in_pos + in.u24(source + 16);
    while (in_pos < in_end) {
        if (in_pos >= in.length) { // the rest of the stream: zeros, literals all
            in_pos = in_end;
            break;
        }
        unsigned op = operation_of.of[in.u8(in_pos)];
        in_pos += op == 0 ? 1 : block_operations[op - 1].length;
    }
    return round_up_4(in_pos - source);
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
