// The archive walk: reads one archive whole and visits its records.
//
// Every record starts on a multiple of 2048 bytes; the next one starts at the first multiple
// at or after the end of the current one. Records carry no common header; their first bytes
// tell the kind, tested in this order:
//   "ar0"        container of compressed pictures
//   0x90 0x00    compressed picture
//   0x10 0x00    16-bit picture: bytes 16-17 width W, 18-19 height H (little-endian), then
//                W * H 15-bit colours from offset 20, top row first
//   anything     raw frame: 320 x 224 15-bit colours, no header (143,360 bytes, 70 sectors)
#include "archive/archive.h"
#include "archive/reader.h"
#include "bitmap/bitmap.h"
#include "common/state.h"

constexpr std::size_t sixteen_bit_header_size = 20;
constexpr std::int32_t raw_frame_width = 320;
constexpr std::int32_t raw_frame_height = 224;
constexpr std::size_t raw_frame_size = raw_frame_width * raw_frame_height * 2;

// Where the record after one of length bytes at off starts. A record always moves the walk
// on, so that a container whose length entry is 0 cannot hold it in place. Lengths are
// 64-bit: a 16-bit picture's 20 + 2 * W * H can pass 4 GiB.
static std::uint64_t next_record(std::uint64_t off, std::uint64_t length) {
    if (length == 0)
        length = 1;
    return (off + length + sector_size - 1) & ~std::uint64_t{sector_size - 1};
}

static std::uint64_t extract_sixteen_bit_picture(std::size_t off, const std::string &archive_base,
                                                 std::int32_t &picture_index) {
    std::uint64_t w = read_u16(off + 16);
    std::uint64_t h = read_u16(off + 18);
    std::uint64_t pixel_bytes = 2 * w * h;
    // The writer widens the pixels to 3 bytes in place, so 3 * W * H must fit.
    if (3 * w * h > pixel_buffer_size) {
        note_refused(off, "16-bit picture larger than the pixel buffer");
    } else {
        image_width = static_cast<std::int32_t>(w);
        image_height = static_cast<std::int32_t>(h);
        copy_from_archive(pixel_buffer, off + sixteen_bit_header_size,
                          static_cast<std::size_t>(pixel_bytes));
        write_rgb_bitmap(archive_base, picture_index);
    }
    ++picture_index;
    return sixteen_bit_header_size + pixel_bytes;
}

static std::size_t extract_raw_frame(std::size_t off, const std::string &archive_base,
                                     std::int32_t &picture_index) {
    image_width = raw_frame_width;
    image_height = raw_frame_height;
    copy_from_archive(pixel_buffer, off, raw_frame_size);
    write_rgb_bitmap(archive_base, picture_index);
    ++picture_index;
    return raw_frame_size;
}

// Extracts the record at off and returns its length.
static std::uint64_t extract_record(std::size_t off, const std::string &archive_base,
                                    std::int32_t &picture_index) {
    unsigned first = read_u8(off);
    unsigned second = read_u8(off + 1);
    if (first == 0x61 && second == 0x72 && read_u8(off + 2) == 0x30)
        return extract_container(off, archive_base, picture_index);
    if (first == 0x90 && second == 0x00)
        return extract_compressed_picture(off, archive_base, picture_index);
    if (first == 0x10 && second == 0x00)
        return extract_sixteen_bit_picture(off, archive_base, picture_index);
    return extract_raw_frame(off, archive_base, picture_index);
}

// Reads archive_file whole into archive_buffer. Returns false for an archive too large for
// the buffer, which is passed over; a failed or short read ends the process.
static bool read_archive() {
    archive_length = 0;
    // One read fills archive_buffer straight from the file; a stream buffer would only be
    // allocated and copied through.
    std::setvbuf(archive_file, nullptr, _IONBF, 0);
    if (std::fseek(archive_file, 0, SEEK_END) != 0)
        fail_with("file read error![%s]\n", archive_path);
    long length = std::ftell(archive_file);
    if (length < 0 || std::fseek(archive_file, 0, SEEK_SET) != 0)
        fail_with("file read error![%s]\n", archive_path);
    std::size_t size = static_cast<std::size_t>(length);
    if (size > archive_buffer_size) {
        std::fprintf(stderr, "ar2bmp: %s: skipped: larger than %lu bytes\n", archive_path.c_str(),
                     static_cast<unsigned long>(archive_buffer_size));
        return false;
    }
    if (size > 0 && std::fread(archive_buffer, 1, size, archive_file) != size)
        fail_with("file read error![%s]\n", archive_path);
    archive_length = size;
    return true;
}

void extract_archive(const std::string &archive_base) {
    if (!read_archive())
        return;
    std::int32_t picture_index = 0;
    for (std::uint64_t off = 0; off < archive_length;)
        off = next_record(
            off, extract_record(static_cast<std::size_t>(off), archive_base, picture_index));
}
