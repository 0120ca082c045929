// The archive walk: visits the records of one archive and delivers their pictures. The kinds
// of record, their order of recognition and their layouts are in archive/record_format.h;
// this file reads the two kinds without blocks, the 16-bit picture and the raw frame.
#include "archive/walk.h"

namespace ar2bmp {
namespace detail {
namespace {

// The count 15-bit colours at pos: in place when the archive holds them all, else copied to
// the pixel buffer with zeros for the bytes past the archive's end.
std::span<const std::uint8_t> colours_at(const picture_reader &r, std::size_t pos,
                                         std::size_t count) {
    const std::uint8_t *bytes = nullptr;
    if (r.in.bytes_from(pos, bytes) >= count)
        return {bytes, count};
    r.in.copy(r.pixels, pos, count);
    return {r.pixels, count};
}

std::uint64_t extract_sixteen_bit_picture(walk &w, std::size_t off) {
    picture p;
    read_sixteen_bit_picture(w, off, p);
    deliver(w, p);
    return sixteen_bit_length(w.in, off);
}

std::size_t extract_raw_frame(walk &w, std::size_t off) {
    picture p;
    read_raw_frame(w, off, p);
    deliver(w, p);
    return raw_frame_size;
}

// Delivers the record at off and returns its length.
std::uint64_t extract_record(walk &w, std::size_t off) {
    switch (record_kind_at(w.in, off)) {
    case record_kind::container:
        return extract_container(w, off);
    case record_kind::compressed:
        return extract_compressed_picture(w, off, picture_kind::compressed);
    case record_kind::sixteen_bit:
        return extract_sixteen_bit_picture(w, off);
    case record_kind::raw_frame:
        break;
    }
    return extract_raw_frame(w, off);
}

} // namespace

void read_sixteen_bit_picture(const picture_reader &r, std::size_t off, picture &p) {
    std::uint64_t width = sixteen_bit_width(r.in, off);
    std::uint64_t height = sixteen_bit_height(r.in, off);
    p.offset = off;
    p.kind = picture_kind::sixteen_bit;
    p.width = static_cast<std::uint32_t>(width);
    p.height = static_cast<std::uint32_t>(height);
    // A bitmap writer that widens in place needs 3 * W * H bytes of pixel buffer: pictures
    // the format's buffers could not hold are refused.
    if (3 * width * height > pixel_capacity)
        p.refusal = sixteen_bit_refusal;
    else
        p.pixels = colours_at(r, off + sixteen_bit_header_size,
                              static_cast<std::size_t>(2 * width * height));
}

void read_raw_frame(const picture_reader &r, std::size_t off, picture &p) {
    p.offset = off;
    p.kind = picture_kind::raw_frame;
    p.width = raw_frame_width;
    p.height = raw_frame_height;
    p.pixels = colours_at(r, off, raw_frame_size);
}

void deliver(walk &w, picture &p) {
    p.number = w.number++;
    if (!w.stopped && !w.sink.deliver(p))
        w.stopped = true;
}

void walk_records(walk &w) {
    for (std::uint64_t off = 0; off < w.in.length && !w.stopped;)
        off = next_record(off, extract_record(w, static_cast<std::size_t>(off)));
}

} // namespace detail
} // namespace ar2bmp
