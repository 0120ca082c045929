// The test fixture builder: assembles archives record by record, with an encoder that can
// emit every operation of the block code, and models of the bitmaps the tool must write.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

using bytes = std::vector<std::uint8_t>;
using colours15 = std::vector<std::uint16_t>;

void append_u16(bytes &out, unsigned value);
void append_u24(bytes &out, std::uint32_t value);
void append_u32(bytes &out, std::uint32_t value);
void append(bytes &out, const bytes &more);
void pad_to(bytes &out, std::size_t multiple);
std::uint32_t get_u32(const bytes &in, std::size_t pos);

// Records of the walk.
bytes sixteen_bit_record(unsigned width, unsigned height, const colours15 &pixels);
bytes raw_frame_record(const colours15 &pixels);     // 320 x 224 colours, no header
bytes archive_of(const std::vector<bytes> &records); // each record padded to 2048 bytes

// Blocks. The 12-byte header carries the size and, for pixel blocks, w and h.
bytes block_header(std::uint32_t size, unsigned w, unsigned h);
bytes stored_block(const bytes &content, unsigned w = 0, unsigned h = 0);
// A compressed block whose operation stream is given as it stands.
bytes compressed_block_of_stream(const bytes &stream, unsigned stride, unsigned w = 0,
                                 unsigned h = 0);

// The encoder. Which operations it may use:
struct encoder_options {
    bool runs = true;   // 0xD2 0xD3 0xD4 0xD6
    bool copies = true; // 0xD7 0xD8 0xE2 0xE3 0xE6
};
// The operation stream that expands to content, given the 12 header bytes before it.
bytes encode_stream(const bytes &header, const bytes &content, unsigned stride,
                    encoder_options options = {});
bytes compressed_block(const bytes &content, unsigned stride, unsigned w = 0, unsigned h = 0,
                       encoder_options options = {});
// A reference expansion of a stream, written plainly from the code's definition; only for
// well-formed streams (no reference before position 0, output of any size).
bytes expand_stream(const bytes &header, const bytes &stream, unsigned stride);

// Compressed pictures and containers. depth 8 means 16 colours.
bytes compressed_picture(unsigned depth, const bytes &palette_block, const bytes &pixel_block);
bytes palette_bytes(const colours15 &palette); // 256 entries, 512 bytes
// A compressed picture of w units by h rows from its palette and its pixel bytes, each block
// stored or encoded (the palette with stride 32, the pixels with the row length as stride).
bytes picture_of(unsigned depth, const colours15 &palette, const bytes &indices, unsigned w,
                 unsigned h, bool stored_palette, bool stored_pixels);
bytes container_of(const std::vector<bytes> &items);

// Models of the bitmaps. indices: h rows of R bytes, top row first, as the archive holds them
// (for 16 colours the left pixel in the low four bits).
bytes rgb_bitmap(unsigned width, unsigned height, const colours15 &pixels);
bytes indexed_bitmap(unsigned width, unsigned height, unsigned colours, const colours15 &palette,
                     const bytes &indices);

// What is wrong with a bitmap's layout: "" when its headers agree with each other and with
// its size, as a 24-bit, 8-bit or 4-bit uncompressed bottom-up bitmap.
std::string bitmap_problem(const bytes &bitmap);

// The CRC-32 of PNG chunks, written plainly (bit by bit), continuing from crc.
std::uint32_t crc32_of(const std::uint8_t *data, std::size_t size, std::uint32_t crc = 0);

// Deterministic test data.
colours15 test_colours(std::size_t count, std::uint32_t seed);
bytes test_bytes(std::size_t count, std::uint32_t seed, unsigned modulo = 256);

// The sample archive shipped with the project and the bitmaps it yields, in order.
bytes sample_archive();
std::vector<bytes> sample_bitmaps();

// Paths as UTF-8 text, on every host (on Windows the narrow form would be the system code
// page, which cannot hold every name).
std::filesystem::path utf8_path(const std::string &path);
std::string utf8_text(const std::filesystem::path &path);

bytes read_file(const std::string &path);
void write_file(const std::string &path, const bytes &content);
