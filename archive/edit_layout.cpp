// The record walk once more, for the editor: it follows the same kind tests and lengths as the
// extractor's walk but notes where every record, container table and picture lies instead of
// delivering pictures. The editor checks the two against each other on every put.
#include "archive/edit_layout.h"

#include "archive/walk.h"

namespace ar2bmp::detail {
namespace {

constexpr std::size_t sixteen_bit_header_size = 20;
constexpr std::size_t raw_frame_size = 320 * 224 * 2;

std::uint64_t next_record(std::uint64_t off, std::uint64_t length) {
    if (length == 0)
        length = 1;
    return (off + length + sector_size - 1) & ~std::uint64_t{sector_size - 1};
}

std::uint64_t container_layout(const archive_view &in, std::size_t start, layout &out) {
    container_span c;
    c.record = out.records.size();
    c.start = start;
    std::size_t count = in.u16(start + 4);
    c.table_end = start + 8 + 4 * (count + 1);
    for (std::size_t i = 0; i < count; ++i) {
        std::size_t item = start + in.u24(start + 8 + 4 * i);
        c.items.push_back(item);
        if (in.u8(item) == 0x90)
            out.pictures.push_back({static_cast<int>(out.pictures.size()),
                                    picture_kind::container_item, item, c.record, i});
    }
    std::uint32_t length = in.u24(start + 8 + 4 * count);
    c.end = start + length;
    out.containers.push_back(std::move(c));
    return length;
}

void add_picture(layout &out, picture_kind kind, std::size_t start) {
    out.pictures.push_back(
        {static_cast<int>(out.pictures.size()), kind, start, out.records.size(), 0});
}

} // namespace

picture_blocks blocks_of(const archive_view &in, std::size_t start, std::uint8_t *decoded) {
    std::int32_t palette = 0;
    std::int32_t pixels = 0;
    decode_block(in, start + 8, decoded, palette);
    decode_block(in, start + 8 + static_cast<std::size_t>(palette), decoded, pixels);
    return {static_cast<std::size_t>(palette), static_cast<std::size_t>(pixels)};
}

void walk_layout(const archive_view &in, std::uint8_t *decoded, layout &out) {
    out.records.clear();
    out.pictures.clear();
    out.containers.clear();
    for (std::uint64_t off = 0; off < in.length;) {
        auto start = static_cast<std::size_t>(off);
        unsigned first = in.u8(start);
        unsigned second = in.u8(start + 1);
        std::uint64_t length = 0;
        picture_kind kind = picture_kind::raw_frame;
        if (first == 0x61 && second == 0x72 && in.u8(start + 2) == 0x30) {
            kind = picture_kind::container_item;
            length = container_layout(in, start, out);
        } else if (first == 0x90 && second == 0x00) {
            kind = picture_kind::compressed;
            add_picture(out, kind, start);
            length = blocks_of(in, start, decoded).length();
        } else if (first == 0x10 && second == 0x00) {
            kind = picture_kind::sixteen_bit;
            add_picture(out, kind, start);
            std::uint64_t width = in.u16(start + 16);
            std::uint64_t height = in.u16(start + 18);
            length = sixteen_bit_header_size + 2 * width * height;
        } else {
            add_picture(out, kind, start);
            length = raw_frame_size;
        }
        std::uint64_t next = next_record(off, length);
        out.records.push_back({start, next, kind});
        off = next;
    }
}

} // namespace ar2bmp::detail
