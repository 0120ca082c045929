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

// Lengthens a block by pad bytes (a multiple of 4) that the picture does not read: a stored
// block's size grows, a compressed block's stream takes zero literals at its end.
void pad_block(std::vector<std::uint8_t> &block, std::size_t pad) {
    if (block[block_header_size] != compressed_marker)
        put_u24(block.data(), le24(block.data()) + pad);
    else
        put_u24(block.data() + 16, block.size() + pad - stream_start);
    block.insert(block.end(), pad, 0);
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

// Keeps the stored bytes of a block whose content is unchanged, or with shrink the shorter
// of them and a fresh encoding.
template <typename encode_fresh>
status keep_block(editor_state &s, const archive_view &in, std::size_t start, std::size_t length,
                  bool shrink, std::vector<std::uint8_t> &block, encode_fresh fresh) {
    block.resize(length);
    in.copy(block.data(), start, length);
    if (shrink && fresh(s.spare_block) == status::ok && s.spare_block.size() < block.size())
        block.swap(s.spare_block);
    return status::ok;
}

} // namespace

status build_compressed(editor_state &s, const archive_view &in, target &t, std::size_t pad_to,
                        bool fresh_pixels, bool shrink) {
    const stored_picture &old = t.stored;
    std::size_t palette_start = t.offset + picture_header_size;
    std::size_t pixel_start = palette_start + old.blocks.palette;
    bool same_palette =
        std::equal(old.palette, old.palette + palette_block_entries, t.content.palette);
    status st = same_palette
                    ? keep_block(s, in, palette_start, old.blocks.palette, shrink, s.palette_block,
                                 [&](std::vector<std::uint8_t> &b) {
                                     return fresh_palette_block(s, in, t, b);
                                 })
                    : fresh_palette_block(s, in, t, s.palette_block);
    if (st != status::ok)
        return st;
    st = !fresh_pixels && t.content.pixels == old.image.pixels
             ? keep_block(
                   s, in, pixel_start, old.blocks.pixels, shrink, s.pixel_block,
                   [&](std::vector<std::uint8_t> &b) { return fresh_pixel_block(s, in, t, b); })
             : fresh_pixel_block(s, in, t, s.pixel_block);
    if (st != status::ok)
        return st;
    std::size_t length = picture_header_size + s.palette_block.size() + s.pixel_block.size();
    t.needed = length;
    if (pad_to > length)
        pad_block(s.pixel_block, round_up_4(pad_to - length));
    t.bytes.resize(picture_header_size);
    in.copy(t.bytes.data(), t.offset, picture_header_size);
    t.bytes.insert(t.bytes.end(), s.palette_block.begin(), s.palette_block.end());
    t.bytes.insert(t.bytes.end(), s.pixel_block.begin(), s.pixel_block.end());
    return status::ok;
}

} // namespace ar2bmp::detail
