// A compressed picture's new bytes: its 8 header bytes as stored, then the palette block and
// the pixel block, each kept as stored or encoded anew by the block encoder.
#include "archive/edit_state.h"

#include <algorithm>

namespace ar2bmp::detail {

namespace {

status encode_block(editor_state &s, const archive_view &in, std::size_t start,
                    std::span<const std::uint8_t> content, unsigned stride,
                    std::vector<std::uint8_t> &block) {
    std::uint8_t header[20];
    in.copy(header, start, sizeof header);
    return s.encoder.encode(std::span<const std::uint8_t, 20>(header), content, stride, block);
}

// The pixel block of target t as new bytes, freshly encoded, into block.
status fresh_pixel_block(editor_state &s, const archive_view &in, const target &t,
                         std::vector<std::uint8_t> &block) {
    std::size_t start = t.offset + picture_header_size + t.stored.blocks.palette;
    unsigned stride = static_cast<unsigned>(t.stored.image.row_bytes());
    return encode_block(s, in, start, t.content.pixels, stride, block);
}

// The palette block of target t as new bytes, freshly encoded, into block.
status fresh_palette_block(editor_state &s, const archive_view &in, const target &t,
                           std::vector<std::uint8_t> &block) {
    std::uint8_t content[2 * palette_block_entries];
    for (std::size_t i = 0; i < palette_block_entries; ++i)
        put_u16(content + 2 * i, t.content.palette[i]);
    // A palette row is 32 colours: the copies reach the same entry of the row above.
    return encode_block(s, in, t.offset + picture_header_size, content, 64, block);
}

// The fresh encodings of t's blocks, as callables that encode into a block.
auto fresh_palette(editor_state &s, const archive_view &in, const target &t) {
    return [&s, &in, &t](std::vector<std::uint8_t> &b) { return fresh_palette_block(s, in, t, b); };
}
auto fresh_pixels(editor_state &s, const archive_view &in, const target &t) {
    return [&s, &in, &t](std::vector<std::uint8_t> &b) { return fresh_pixel_block(s, in, t, b); };
}

// Puts a fresh encoding in place of block where it is shorter; true when it did.
template <typename encode_fresh>
bool take_shorter(editor_state &s, std::vector<std::uint8_t> &block, encode_fresh fresh) {
    if (fresh(s.spare_block) != status::ok || s.spare_block.size() >= block.size())
        return false;
    block.swap(s.spare_block);
    return true;
}

// Whether the stored block at start may be kept: it is well formed, decodes whole within the
// decode buffer and yields the content bytes its picture reads.
bool sound_block(const archive_view &in, std::size_t start, std::size_t content) {
    block_extent e = scan_block(in, start);
    return e.well_formed && e.expanded <= decode_capacity &&
           e.expanded >= block_header_size + content;
}

// The stored bytes of a block whose content is unchanged, where they are sound: as they are,
// or with block_choice::shorter the shorter of them and a fresh encoding; else a fresh one.
// kept tells whether block holds the stored bytes.
template <typename encode_fresh>
status keep_block(editor_state &s, const archive_view &in, std::size_t start, std::size_t length,
                  std::size_t content, block_choice choice, std::vector<std::uint8_t> &block,
                  bool &kept, encode_fresh fresh) {
    kept = false;
    if (choice == block_choice::fresh || !sound_block(in, start, content))
        return fresh(block);
    block.resize(length);
    in.copy(block.data(), start, length);
    kept = true;
    if (choice == block_choice::shorter)
        kept = !take_shorter(s, block, fresh);
    return status::ok;
}

// The output bytes block may still add before its whole expansion reaches the end of the
// decode buffer.
std::uint64_t expansion_room(const std::vector<std::uint8_t> &block) {
    block_extent e = scan_block({block.data(), block.size()}, 0);
    return e.expanded < decode_capacity ? decode_capacity - e.expanded : 0;
}

// The most bytes (a multiple of 4) pad_block can lengthen block by. A stored block's padding
// is content, a byte of output each; a compressed block's is pairs 0xD0 0x00 after its last
// operation (the round-up bytes included), one zero byte of output for two.
std::size_t padding_room(const std::vector<std::uint8_t> &block) {
    std::uint64_t room = expansion_room(block);
    if (block[block_header_size] != compressed_marker)
        return static_cast<std::size_t>(room) & ~std::size_t{3};
    std::size_t tail = block.size() - scan_block({block.data(), block.size()}, 0).end;
    std::uint64_t bytes = 2 * room > tail ? 2 * room - tail : 0;
    return static_cast<std::size_t>(bytes) & ~std::size_t{3};
}

// Lengthens block by pad bytes (a multiple of 4, at most padding_room) that no reader of the
// picture reads: past the palette's 512 bytes, or past the 2 * w * h bytes of the pixels.
void pad_block(std::vector<std::uint8_t> &block, std::size_t pad) {
    if (pad == 0)
        return;
    std::size_t size = block.size() + pad;
    if (block[block_header_size] != compressed_marker) {
        put_u24(block.data(), le24(block.data()) + pad);
        block.resize(size, 0);
        return;
    }
    std::size_t end = scan_block({block.data(), block.size()}, 0).end;
    block.resize(size, 0);
    for (std::size_t pos = end; pos + 1 < size; pos += 2)
        block[pos] = 0xD0; // 0xD0 x writes x once; an odd last byte 0x00 is a literal zero
    put_u24(block.data() + 16, size - stream_start);
}

// The record as t.bytes: the 8 header bytes as stored, then the two blocks built.
void assemble(editor_state &s, const archive_view &in, target &t) {
    t.built = {s.palette_block.size(), s.pixel_block.size()};
    t.needed = t.built.length();
    t.bytes.resize(picture_header_size);
    in.copy(t.bytes.data(), t.offset, picture_header_size);
    t.bytes.insert(t.bytes.end(), s.palette_block.begin(), s.palette_block.end());
    t.bytes.insert(t.bytes.end(), s.pixel_block.begin(), s.pixel_block.end());
}

} // namespace

status build_compressed(editor_state &s, const archive_view &in, target &t, block_choice choice) {
    const stored_picture &old = t.stored;
    std::size_t palette_start = t.offset + picture_header_size;
    std::size_t pixel_start = palette_start + old.blocks.palette;
    bool same_palette =
        std::equal(old.palette, old.palette + palette_block_entries, t.content.palette);
    s.palette_kept = s.pixels_kept = false;
    status st = same_palette ? keep_block(s, in, palette_start, old.blocks.palette,
                                          2 * old.image.palette.size(), choice, s.palette_block,
                                          s.palette_kept, fresh_palette(s, in, t))
                             : fresh_palette(s, in, t)(s.palette_block);
    if (st != status::ok)
        return st;
    st = t.content.pixels == old.image.pixels
             ? keep_block(s, in, pixel_start, old.blocks.pixels, old.image.pixels.size(), choice,
                          s.pixel_block, s.pixels_kept, fresh_pixels(s, in, t))
             : fresh_pixels(s, in, t)(s.pixel_block);
    if (st != status::ok)
        return st;
    assemble(s, in, t);
    return status::ok;
}

status build_to_fit(editor_state &s, const archive_view &in, target &t) {
    status st = build_compressed(s, in, t, block_choice::keep);
    if (st != status::ok || t.bytes.size() <= t.available)
        return st;
    bool shorter = s.palette_kept && take_shorter(s, s.palette_block, fresh_palette(s, in, t));
    shorter = (s.pixels_kept && take_shorter(s, s.pixel_block, fresh_pixels(s, in, t))) || shorter;
    if (shorter)
        assemble(s, in, t);
    return st;
}

bool pad_record(editor_state &s, const archive_view &in, target &t, std::size_t shortest) {
    if (t.bytes.size() >= shortest)
        return true;
    std::size_t pad = round_up_4(shortest - t.bytes.size());
    std::size_t to_pixels = std::min(pad, padding_room(s.pixel_block));
    if (pad - to_pixels > padding_room(s.palette_block))
        return false;
    picture_blocks unpadded = t.built;
    pad_block(s.pixel_block, to_pixels);
    pad_block(s.palette_block, pad - to_pixels);
    assemble(s, in, t);
    t.built = unpadded;
    t.needed = unpadded.length();
    return true;
}

} // namespace ar2bmp::detail
