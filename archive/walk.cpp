// The archive walk: visits the records of one archive and delivers their pictures.
//
// Every record starts on a multiple of 2048 bytes; the next one starts at the first multiple
// at or after the end of the current one. Records carry no common header; their first bytes
// tell the kind, tested in this order:
//   "ar0"        container of compressed pictures
//   0x90 0x00    compressed picture
//   0x10 0x00    16-bit picture: bytes 16-17 width W, 18-19 height H (little-endian), then
//                W * H 15-bit colours from offset 20, top row first
//   anything     raw frame: 320 x 224 15-bit colours, no header (143,360 bytes, 70 sectors)
#include "archive/walk.h"

namespace ar2bmp {
namespace detail {
namespace {

constexpr std::size_t sixteen_bit_header_size = 20;
constexpr std::uint32_t raw_frame_width = 320;
constexpr std::uint32_t raw_frame_height = 224;
constexpr std::size_t raw_frame_size = raw_frame_width * raw_frame_height * 2;

// Where the record after one of length bytes at off starts. A record always moves the walk
// on, so that a container whose length entry is 0 cannot hold it in place. Lengths are
// 64-bit: a 16-bit picture's 20 + 2 * W * H can pass 4 GiB.
std::uint64_t next_record(std::uint64_t off, std::uint64_t length) {
    if (length == 0)
        length = 1;
    return (off + length + sector_size - 1) & ~std::uint64_t{sector_size - 1};
}

// The count 15-bit colours at pos: in place when the archive holds them all, else copied to
// the pixel buffer with zeros for the bytes past the archive's end.
std::span<const std::uint8_t> colours_at(walk &w, std::size_t pos, std::size_t count) {
    const std::uint8_t *bytes = nullptr;
    if (w.in.bytes_from(pos, bytes) >= count)
        return {bytes, count};
    w.in.copy(w.pixels, pos, count);
    return {w.pixels, count};
}

std::uint64_t extract_sixteen_bit_picture(walk &w, std::size_t off) {
    std::uint64_t width = w.in.u16(off + 16);
    std::uint64_t height = w.in.u16(off + 18);
    std::uint64_t pixel_bytes = 2 * width * height;
    picture p;
    p.offset = off;
    p.kind = picture_kind::sixteen_bit;
    p.width = static_cast<std::uint32_t>(width);
    p.height = static_cast<std::uint32_t>(height);
    // A bitmap writer that widens in place needs 3 * W * H bytes of pixel buffer: pictures
    // the format's buffers could not hold are refused.
    if (3 * width * height > pixel_capacity)
        p.refusal = "16-bit picture larger than the pixel buffer";
    else
        p.pixels =
            colours_at(w, off + sixteen_bit_header_size, static_cast<std::size_t>(pixel_bytes));
    deliver(w, p);
    return sixteen_bit_header_size + pixel_bytes;
}

std::size_t extract_raw_frame(walk &w, std::size_t off) {
    picture p;
    p.offset = off;
    p.kind = picture_kind::raw_frame;
    p.width = raw_frame_width;
    p.height = raw_frame_height;
    p.pixels = colours_at(w, off, raw_frame_size);
    deliver(w, p);
    return raw_frame_size;
}

// Delivers the record at off and returns its length.
std::uint64_t extract_record(walk &w, std::size_t off) {
    unsigned first = w.in.u8(off);
    unsigned second = w.in.u8(off + 1);
    if (first == 0x61 && second == 0x72 && w.in.u8(off + 2) == 0x30)
        return extract_container(w, off);
    if (first == 0x90 && second == 0x00)
        return extract_compressed_picture(w, off, picture_kind::compressed);
    if (first == 0x10 && second == 0x00)
        return extract_sixteen_bit_picture(w, off);
    return extract_raw_frame(w, off);
}

} // namespace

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
