// The test fixture builder. It writes archives from the format's definition, independently of
// the tool's own decoding code.
#include "tests/fixture.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <unordered_map>

// Builds test archives in memory and models the bitmaps they should yield, so both come from the
// same source data. Little-endian append helpers make headers; stored or encoded blocks pair up
// into pictures, containers group items, and archive_of lays the records out. The encoder turns
// content into an operation stream and expand_stream undoes it, so their opcodes, length biases
// and distance biases must change together. Copies may reach back into the 12 block header bytes,
// so encoder and expander need the same header. Fixed seeds make sample_archive and sample_bitmaps
// repeatable and keep them in step.
void append_u16(bytes &out, unsigned value) {
    out.push_back(static_cast<std::uint8_t>(value & 0xFF));
    out.push_back(static_cast<std::uint8_t>(value >> 8 & 0xFF));
}

void append_u24(bytes &out, std::uint32_t value) {
    append_u16(out, value & 0xFFFF);
    out.push_back(static_cast<std::uint8_t>(value >> 16 & 0xFF));
}

void append_u32(bytes &out, std::uint32_t value) {
    append_u16(out, value & 0xFFFF);
    append_u16(out, value >> 16);
}

void append(bytes &out, const bytes &more) {
    out.insert(out.end(), more.begin(), more.end());
}

// Alignment counts from the start of out, not from the last thing appended. A buffer of 17 bytes
// padded to 4 grows to 20, and one already aligned stays as it is. The multiple must not be zero.
void pad_to(bytes &out, std::size_t multiple) {
    while (out.size() % multiple != 0)
        out.push_back(0);
}

std::uint32_t get_u32(const bytes &in, std::size_t pos) {
    // Reads through at(), so a position too near the end throws. The top byte is widened to
    // unsigned before its shift because a byte promotes to int, where a shift by 24 could reach
    // the sign bit.
    return static_cast<std::uint32_t>(in.at(pos) | in.at(pos + 1) << 8 | in.at(pos + 2) << 16 |
                                      static_cast<std::uint32_t>(in.at(pos + 3)) << 24);
}

bytes sixteen_bit_record(unsigned width, unsigned height, const colours15 &pixels) {
    bytes out(16, 0xEE); // bytes 2-15 are not interpreted
    out[0] = 0x10;
    out[1] = 0x00;
    append_u16(out, width);
    append_u16(out, height);
    for (std::uint16_t c : pixels)
        append_u16(out, c);
    return out;
}

bytes raw_frame_record(const colours15 &pixels) {
    // The frame has no header to carry a size, so the count is fixed here. Its 143360 bytes are
    // exactly 70 x 2048, so archive_of adds no padding after it.
    if (pixels.size() != 320 * 224)
        throw std::invalid_argument("a raw frame holds 320 x 224 colours");
    bytes out;
    for (std::uint16_t c : pixels)
        append_u16(out, c);
    return out;
}

// Padding after each record makes the next one start at a multiple of 2048. An empty record adds
// nothing and so leaves no trace in the archive.
bytes archive_of(const std::vector<bytes> &records) {
    bytes out;
    for (const bytes &record : records) {
        append(out, record);
        pad_to(out, 2048);
    }
    return out;
}

// The layout is 3 size bytes, 5 filler bytes, then w at offset 8 and h at offset 10, 12 bytes in
// all. Callers rely on that length.
bytes block_header(std::uint32_t size, unsigned w, unsigned h) {
    bytes out;
    append_u24(out, size);
    out.insert(out.end(), {0xA1, 0xA2, 0xA3, 0xA4, 0xA5}); // not interpreted
    append_u16(out, w);
    append_u16(out, h);
    return out;
}

bytes stored_block(const bytes &content, unsigned w, unsigned h) {
    // The size covers header and content but not the padding: 5 content bytes give a size of 17 in
    // a block 20 bytes long.
    bytes out = block_header(static_cast<std::uint32_t>(12 + content.size()), w, h);
    // The byte after the header is where a compressed block has 0x43, so stored content beginning
    // with it could not be told apart. The empty check comes first because content[0] needs an
    // element.
    if (!content.empty() && content[0] == 0x43)
        throw std::invalid_argument("stored content may not start with the compressed marker");
    append(out, content);
    pad_to(out, 4);
    return out;
}

bytes compressed_block_of_stream(const bytes &stream, unsigned stride, unsigned w, unsigned h) {
    bytes out = block_header(0xBEEF, w, h); // the size field means nothing here
    out.push_back(0x43);
    out.push_back(0x77);
    append_u16(out, stride);
    // The exact stream length is written before padding, so the zeros added by pad_to are not
    // counted as operations. The stream itself starts at offset 20 of the block.
    append_u24(out, static_cast<std::uint32_t>(stream.size()));
    out.push_back(0x88);
    append(out, stream);
    pad_to(out, 4);
    return out;
}

// --- The encoder -------------------------------------------------------------------------

namespace {

// The best operation found so far at one position. A length of 0 means none was found, and
// encode_stream then writes a literal.
struct candidate {
    std::size_t length = 0; // output bytes
    std::size_t cost = 1;   // stream bytes
    bytes op;
};

// These are the cases expand_stream treats as operations. A literal with one of these values needs
// the 0xD0 escape, so an opcode added there must be added here too.
bool is_opcode(std::uint8_t b) {
    switch (b) {
    case 0xD0:
    case 0xD2:
    case 0xD3:
    case 0xD4:
    case 0xD6:
    case 0xD7:
    case 0xD8:
    case 0xE2:
    case 0xE3:
    case 0xE6:
        return true;
    default:
        return false;
    }
}

std::size_t match_length(const bytes &full, std::size_t pos, std::size_t distance,
                         std::size_t limit) {
    std::size_t m = 0;
    // The match may run past pos into bytes not yet encoded, because the expander copies byte by
    // byte and will have written them by then. In "abababab", distance 2 at position 2 matches 6
    // bytes. The distance must not exceed pos.
    while (m < limit && pos + m < full.size() && full[pos + m] == full[pos + m - distance])
        ++m;
    return m;
}

void consider(candidate &best, std::size_t length, bytes op) {
    // Refuses operations that save nothing, which also keeps the unsigned subtraction below from
    // wrapping.
    if (length <= op.size())
        return;
    // Candidates compete on bytes saved, not on length. A 3-byte operation covering 10 saves 7 and
    // loses to a 4-byte one covering 12, which saves 8. On a tie the earlier candidate stays, so
    // the order of the calls matters.
    if (best.length == 0 || length - op.size() > best.length - best.cost) {
        best.length = length;
        best.cost = op.size();
        best.op = std::move(op);
    }
}

void consider_runs(candidate &best, const bytes &full, std::size_t pos) {
    struct kind {
        std::uint8_t opcode;
        std::size_t size, extra;
    };
    // Here extra is the repeat count that a count byte of 0 stands for. The pairs must equal those
    // passed to run in expand_stream.
    for (kind k : {kind{0xD2, 1, 4}, kind{0xD3, 2, 3}, kind{0xD4, 3, 2}, kind{0xD6, 4, 2}}) {
        if (pos + k.size > full.size())
            continue;
        // The count byte tops out at 255, so a one-byte pattern can cover 259 bytes and a
        // four-byte pattern 4 x 257 = 1028.
        std::size_t limit = k.size * (255 + k.extra);
        // The pattern counts as its own first repeat, so comparison starts one pattern later.
        std::size_t same = k.size;
        while (same < limit && pos + same < full.size() &&
               full[pos + same] == full[pos + same - k.size])
            ++same;
        // Division drops a partial repeat. "ABABABA" with a two-byte pattern gives same = 7, 3
        // repeats, 6 bytes covered and a count byte of 0. Fewer repeats than extra have no
        // encoding, as the count byte would go below zero.
        std::size_t repeats = same / k.size;
        if (repeats < k.extra)
            continue;
        bytes op = {k.opcode};
        op.insert(op.end(), full.begin() + static_cast<long>(pos),
                  full.begin() + static_cast<long>(pos + k.size));
        op.push_back(static_cast<std::uint8_t>(repeats - k.extra));
        consider(best, repeats * k.size, op);
    }
}

void consider_stride_copies(candidate &best, const bytes &full, std::size_t pos, unsigned stride) {
    struct kind {
        std::uint8_t opcode;
        long delta;
    };
    // The opcode itself implies the distance: same column one row up, or one byte further back or
    // nearer. That leaves a two-byte operation, which pays from 3 bytes on.
    for (kind k : {kind{0xD7, 0}, kind{0xD8, 1}, kind{0xE2, -1}}) {
        long distance = static_cast<long>(stride) + k.delta;
        // The distance is signed so that a stride of 0 with delta -1 is caught here. The second
        // test stops a copy from reaching before the first header byte.
        if (distance < 1 || static_cast<std::size_t>(distance) > pos)
            continue;
        std::size_t m = match_length(full, pos, static_cast<std::size_t>(distance), 258);
        if (m >= 3)
            consider(best, m, {k.opcode, static_cast<std::uint8_t>(m - 3)});
    }
}

void consider_far_copy(candidate &best, const bytes &full, std::size_t pos, std::size_t from) {
    std::size_t distance = pos - from;
    // One distance byte and one length byte, both biased by 4, reach 4 to 259.
    if (distance >= 4 && distance <= 259) {
        std::size_t m = match_length(full, pos, distance, 259);
        if (m >= 4)
            consider(
                best, m,
                {0xE3, static_cast<std::uint8_t>(distance - 4), static_cast<std::uint8_t>(m - 4)});
    }
    // Two distance bytes biased by 5 reach 65535 + 5 = 65540. Distance 300 is stored as 295, bytes
    // 0x27 and 0x01. Where both forms fit, 0xE3 keeps its place: even at 260 matching bytes, 259 -
    // 3 and 260 - 4 both save 256.
    if (distance >= 5 && distance <= 65540) {
        std::size_t m = match_length(full, pos, distance, 260);
        std::size_t d = distance - 5;
        if (m >= 5)
            consider(best, m,
                     {0xE6, static_cast<std::uint8_t>(d & 0xFF), static_cast<std::uint8_t>(d >> 8),
                      static_cast<std::uint8_t>(m - 5)});
    }
}

// Indexing is unchecked, so callers first make sure that three bytes exist from pos on.
std::uint32_t key_at(const bytes &full, std::size_t pos) {
    return static_cast<std::uint32_t>(full[pos] | full[pos + 1] << 8 | full[pos + 2] << 16);
}

} // namespace

bytes encode_stream(const bytes &header, const bytes &content, unsigned stride,
                    encoder_options options) {
    // The header goes in front so that copies can draw on it, but encoding starts after it. The
    // search is greedy: it takes the best saving at the current position and does not revisit the
    // choice.
    bytes full = header;
    append(full, content);
    std::unordered_map<std::uint32_t, std::vector<std::size_t>> recent; // last places of 3 bytes
    auto remember = [&](std::size_t pos) {
        if (pos + 3 > full.size())
            return;
        auto &places = recent[key_at(full, pos)];
        places.push_back(pos);
        // Keeping the eight latest places bounds the search on repetitive data, at the price of
        // losing older matches.
        if (places.size() > 8)
            places.erase(places.begin());
    };
    for (std::size_t pos = 0; pos < header.size(); ++pos)
        remember(pos);
    bytes stream;
    std::size_t pos = header.size();
    while (pos < full.size()) {
        candidate best;
        if (options.runs)
            consider_runs(best, full, pos);
        if (options.copies) {
            consider_stride_copies(best, full, pos, stride);
            if (pos + 3 <= full.size()) {
                auto found = recent.find(key_at(full, pos));
                if (found != recent.end())
                    for (std::size_t from : found->second)
                        consider_far_copy(best, full, pos, from);
            }
        }
        std::size_t length = best.length;
        if (length == 0) {
            // A literal that looks like an opcode costs two bytes; other literals cost one.
            if (is_opcode(full[pos]))
                stream.push_back(0xD0);
            stream.push_back(full[pos]);
            length = 1;
        } else {
            append(stream, best.op);
        }
        // Positions inside the operation are remembered too, so later copies can start in the
        // middle of it. Doing this after the search means that the places found lie before pos.
        for (std::size_t i = 0; i < length; ++i)
            remember(pos + i);
        pos += length;
    }
    return stream;
}

bytes compressed_block(const bytes &content, unsigned stride, unsigned w, unsigned h,
                       encoder_options options) {
    // This header must match the one compressed_block_of_stream builds, 0xBEEF included. The
    // stream may copy from header bytes, and a difference would show up in the expanded content.
    bytes header = block_header(0xBEEF, w, h);
    return compressed_block_of_stream(encode_stream(header, content, stride, options), stride, w,
                                      h);
}

bytes expand_stream(const bytes &header, const bytes &stream, unsigned stride) {
    // The result keeps the header in front, so the content starts at header.size().
    bytes out = header;
    std::size_t i = 0;
    // Operands missing at the end read as 0, so a cut-off operation still completes. A lone 0xD2
    // gives four zero bytes.
    auto operand = [&]() -> unsigned { return i < stream.size() ? stream[i++] : 0; };
    auto copy = [&](std::size_t distance, std::size_t count) {
        // The source is found anew for each byte, so a copy longer than its distance repeats what
        // it has just written. A distance of 0 or one reaching before the start makes at() throw.
        for (std::size_t k = 0; k < count; ++k)
            out.push_back(out.at(out.size() - distance));
    };
    auto run = [&](std::size_t size, std::size_t extra) {
        bytes pattern;
        for (std::size_t k = 0; k < size; ++k)
            pattern.push_back(static_cast<std::uint8_t>(operand()));
        std::size_t repeats = operand() + extra;
        for (std::size_t r = 0; r < repeats; ++r)
            append(out, pattern);
    };
    while (i < stream.size()) {
        unsigned opcode = stream[i++];
        switch (opcode) {
        case 0xD0:
            out.push_back(static_cast<std::uint8_t>(operand()));
            break;
        case 0xD2:
            run(1, 4);
            break;
        case 0xD3:
            run(2, 3);
            break;
        case 0xD4:
            run(3, 2);
            break;
        case 0xD6:
            run(4, 2);
            break;
        case 0xD7:
            copy(stride, operand() + 3);
            break;
        case 0xD8:
            copy(stride + 1, operand() + 3);
            break;
        case 0xE2:
            copy(stride - 1, operand() + 3);
            break;
        case 0xE3: {
            // The distance is read in its own statement because it comes first in the stream, and
            // C++ does not fix the order in which call arguments are evaluated.
            std::size_t d = operand() + 4;
            copy(d, operand() + 4);
            break;
        }
        case 0xE6: {
            std::size_t low = operand();
            std::size_t high = operand();
            copy(low + 256 * high + 5, operand() + 5);
            break;
        }
        default:
            out.push_back(static_cast<std::uint8_t>(opcode));
            break;
        }
    }
    return out;
}

// --- Pictures and containers -------------------------------------------------------------

bytes compressed_picture(unsigned depth, const bytes &palette_block, const bytes &pixel_block) {
    // The depth sits at byte 4. The palette block starts at byte 8 and the pixel block follows
    // directly, found by the palette block's length. Block builders pad to 4, so it stays aligned.
    const std::uint8_t header[8] = {0x90, 0x00, 0x5A, 0x5B, static_cast<std::uint8_t>(depth),
                                    0x5C, 0x5D, 0x5E};
    bytes out(8 + palette_block.size() + pixel_block.size());
    std::copy(header, header + 8, out.begin());
    std::copy(palette_block.begin(), palette_block.end(), out.begin() + 8);
    std::copy(pixel_block.begin(), pixel_block.end(),
              out.begin() + 8 + static_cast<long>(palette_block.size()));
    return out;
}

// The table is 512 bytes whatever the input: missing colours become 0 and those past 256 are
// dropped.
bytes palette_bytes(const colours15 &palette) {
    bytes out;
    for (std::size_t i = 0; i < 256; ++i)
        append_u16(out, i < palette.size() ? palette[i] : 0);
    return out;
}

bytes picture_of(unsigned depth, const colours15 &palette, const bytes &indices, unsigned w,
                 unsigned h, bool stored_palette, bool stored_pixels) {
    // A unit is two bytes, so the pixel stride is 2 * w. A stored palette throws if the low byte
    // of its first colour is 0x43, which matters when picking a seed.
    bytes table = palette_bytes(palette);
    bytes palette_block = stored_palette ? stored_block(table) : compressed_block(table, 32);
    bytes pixel_block =
        stored_pixels ? stored_block(indices, w, h) : compressed_block(indices, 2 * w, w, h);
    return compressed_picture(depth, palette_block, pixel_block);
}

bytes container_of(const std::vector<bytes> &items) {
    // The table starts at byte 8 and has one more entry than there are items. Three items give 8 +
    // 4 x 4 = 24, the first item's offset.
    std::size_t table_end = 8 + 4 * (items.size() + 1);
    bytes body;
    std::vector<std::uint32_t> offsets;
    for (const bytes &item : items) {
        offsets.push_back(static_cast<std::uint32_t>(table_end + body.size()));
        append(body, item);
        // Padding the body alone aligns the items in the container, since table_end is itself a
        // multiple of 4.
        pad_to(body, 4);
    }
    // The extra offset marks the end, so an item's extent is the gap to the next offset, padding
    // included.
    offsets.push_back(static_cast<std::uint32_t>(table_end + body.size()));
    bytes out = {0x61, 0x72, 0x30, 0x00};
    append_u16(out, static_cast<unsigned>(items.size()));
    append_u16(out, 0);
    for (std::uint32_t offset : offsets) {
        append_u24(out, offset);
        out.push_back(0xCC); // not interpreted
    }
    append(out, body);
    return out;
}

// --- Bitmap models -----------------------------------------------------------------------

static void append_bgr(bytes &out, std::uint16_t c) {
    // Blue is in bits 10 to 14 and red in the lowest five, while a bitmap stores blue first.
    // Shifting by 3 turns 31 into 248, not 255, and bit 15 is ignored.
    out.push_back(static_cast<std::uint8_t>(((c >> 10) & 31) << 3));
    out.push_back(static_cast<std::uint8_t>(((c >> 5) & 31) << 3));
    out.push_back(static_cast<std::uint8_t>((c & 31) << 3));
}

static bytes bitmap_headers(std::uint32_t file_size, std::uint32_t offset, unsigned width,
                            unsigned height, unsigned bits, std::uint32_t colours) {
    bytes out = {'B', 'M'};
    append_u32(out, file_size);
    append_u32(out, 0);
    append_u32(out, offset);
    append_u32(out, 40);
    append_u32(out, width);
    append_u32(out, height);
    append_u16(out, 1);
    append_u16(out, bits);
    // Compression, image size and the two resolutions; zero is valid for an uncompressed bitmap.
    for (int i = 0; i < 4; ++i)
        append_u32(out, 0);
    append_u32(out, colours);
    append_u32(out, 0);
    return out;
}

bytes rgb_bitmap(unsigned width, unsigned height, const colours15 &pixels) {
    // Bitmap rows are padded to 4 bytes: a width of 6 needs 18 and takes 20.
    std::size_t stride = (3 * width + 3) / 4 * 4;
    bytes out =
        bitmap_headers(static_cast<std::uint32_t>(54 + stride * height), 54, width, height, 24, 0);
    // Bitmaps store the bottom row first. Testing before the decrement lets the unsigned counter
    // end after row 0 without wrapping into the loop.
    for (unsigned row = height; row-- > 0;) {
        std::size_t start = out.size();
        for (unsigned x = 0; x < width; ++x)
            append_bgr(out, pixels.at(row * width + x));
        out.resize(start + stride, 0);
    }
    return out;
}

bytes indexed_bitmap(unsigned width, unsigned height, unsigned colours, const colours15 &palette,
                     const bytes &indices) {
    // With 16 colours a byte holds two pixels, so the width is expected to be even.
    std::size_t row_bytes = colours == 16 ? width / 2 : width;
    std::size_t stride = (row_bytes + 3) / 4 * 4;
    bytes out = bitmap_headers(static_cast<std::uint32_t>(54 + 4 * colours + stride * height),
                               54 + 4 * colours, width, height, colours == 16 ? 4 : 8, colours);
    for (unsigned i = 0; i < colours; ++i) {
        append_bgr(out, i < palette.size() ? palette[i] : 0);
        out.push_back(0);
    }
    for (unsigned row = height; row-- > 0;) {
        std::size_t start = out.size();
        for (std::size_t x = 0; x < row_bytes; ++x) {
            std::uint8_t b = indices.at(row * row_bytes + x);
            // The archive has the left pixel in the low four bits and the bitmap has it in the
            // high four, so 0x21 becomes 0x12.
            out.push_back(colours == 16 ? static_cast<std::uint8_t>((b & 15) << 4 | b >> 4) : b);
        }
        out.resize(start + stride, 0);
    }
    return out;
}

std::string bitmap_problem(const bytes &bitmap) {
    // The length test comes first, since the header reads below go up to byte 49.
    if (bitmap.size() < 54 || bitmap[0] != 'B' || bitmap[1] != 'M')
        return "no bitmap header";
    std::uint32_t width = get_u32(bitmap, 18);
    std::uint32_t height = get_u32(bitmap, 22);
    unsigned bits = bitmap[28] | bitmap[29] << 8;
    std::uint32_t colours = get_u32(bitmap, 46);
    std::uint32_t expected_colours = bits == 4 ? 16 : bits == 8 ? 256 : 0;
    if (bits != 4 && bits != 8 && bits != 24)
        return "bits per pixel " + std::to_string(bits);
    if (colours != expected_colours || get_u32(bitmap, 10) != 54 + 4 * colours ||
        get_u32(bitmap, 14) != 40)
        return "colour table and offsets disagree";
    // Computed in 64 bits because width and height come from the bitmap and their product could
    // overflow 32 bits.
    std::uint64_t stride = (std::uint64_t{width} * bits + 31) / 32 * 4;
    std::uint64_t size = 54 + 4 * std::uint64_t{colours} + stride * height;
    if (get_u32(bitmap, 2) != size || bitmap.size() != size)
        return "size " + std::to_string(bitmap.size()) + ", header says " +
               std::to_string(get_u32(bitmap, 2)) + ", layout needs " + std::to_string(size);
    return "";
}

// --- Test data ---------------------------------------------------------------------------

static std::uint32_t next_random(std::uint32_t &state) {
    // Unsigned arithmetic wraps at 32 bits, giving the same sequence on every host. The low eight
    // bits are dropped, as they repeat soonest in this kind of generator.
    state = state * 1664525u + 1013904223u;
    return state >> 8;
}

colours15 test_colours(std::size_t count, std::uint32_t seed) {
    colours15 out;
    for (std::size_t i = 0; i < count; ++i)
        out.push_back(static_cast<std::uint16_t>(next_random(seed) & 0xFFFF));
    return out;
}

// The seed is a copy, so equal arguments give equal data. Values lie below modulo, which must not
// be zero.
bytes test_bytes(std::size_t count, std::uint32_t seed, unsigned modulo) {
    bytes out;
    for (std::size_t i = 0; i < count; ++i)
        out.push_back(static_cast<std::uint8_t>(next_random(seed) % modulo));
    return out;
}

// --- The sample archive ------------------------------------------------------------------

namespace {

// A picture of w units by h rows with stripes, repeats and noise, so that the encoder uses
// runs, stride copies and far copies.
bytes striped_indices(unsigned w, unsigned h, std::uint32_t seed, unsigned modulo) {
    std::size_t row_bytes = 2 * std::size_t{w};
    bytes noise = test_bytes(row_bytes * h, seed, modulo);
    bytes out;
    for (unsigned y = 0; y < h; ++y)
        for (std::size_t x = 0; x < row_bytes; ++x) {
            // Bands are 8 bytes wide and shift by one every 4 rows: x = 20, y = 5 gives (2 + 1) %
            // 4 = 3.
            std::size_t band = (x / 8 + y / 4) % 4;
            // Band 0 is constant along a row and suits runs. Band 1 repeats the byte up and to the
            // right, at stride - 1. Band 2 uses each noise row twice, and band 3 is the same in
            // all rows, so both suit copies at the stride.
            std::uint8_t value = band == 0   ? static_cast<std::uint8_t>(y % modulo)
                                 : band == 1 ? static_cast<std::uint8_t>((x + y) % modulo)
                                 : band == 2 ? noise[(y / 2) * row_bytes + x]
                                             : static_cast<std::uint8_t>((x / 3) % modulo);
            out.push_back(value);
        }
    return out;
}

// Keeps the source data beside the encoded record, so that the archive and the expected bitmap
// cannot drift apart.
struct sample_picture {
    unsigned width, height, colours;
    colours15 palette;
    bytes indices;
    bytes record;
};

sample_picture make_picture(unsigned w, unsigned h, bool sixteen, bool stored_palette,
                            bool stored_pixels, std::uint32_t seed) {
    sample_picture p;
    p.colours = sixteen ? 16 : 256;
    // A two-byte unit holds four pixels at 4 bits or two at 8 bits.
    p.width = sixteen ? 4 * w : 2 * w;
    p.height = h;
    p.palette = test_colours(256, seed);
    p.indices = striped_indices(w, h, seed + 1, sixteen ? 256 : 256);
    p.record =
        picture_of(sixteen ? 8 : 4, p.palette, p.indices, w, h, stored_palette, stored_pixels);
    return p;
}

// A 6 x 5 "F" in red on blue: no symmetry, rows that need padding, distinct channels.
colours15 letter_f() {
    const char *rows[] = {"FFFFF.", "F.....", "FFFF..", "F.....", "F....."};
    colours15 out;
    for (const char *row : rows)
        for (int x = 0; x < 6; ++x)
            out.push_back(row[x] == 'F' ? 0x001F : 0x7C00);
    return out;
}

colours15 gradient_frame() {
    colours15 out;
    for (unsigned y = 0; y < 224; ++y)
        for (unsigned x = 0; x < 320; ++x)
            out.push_back(static_cast<std::uint16_t>((x * 31 / 319) | ((y * 31 / 223) << 5) |
                                                     (((x + y) / 17 % 32) << 10)));
    return out;
}

// Between them the three cover both colour depths, and stored as well as encoded palettes and
// pixels. Rows of 26 and 18 bytes also exercise bitmap padding.
std::vector<sample_picture> sample_pictures() {
    return {make_picture(24, 20, false, false, false, 11),
            make_picture(13, 16, true, true, false, 22),
            make_picture(9, 9, false, false, true, 33)};
}

} // namespace

bytes sample_archive() {
    std::vector<sample_picture> pictures = sample_pictures();
    bytes note = {'N', 'O', 'T', 'E', ':', ' ', 'n', 'o', 't', ' ', 'a', ' ', 'p', 'i', 'c'};
    // The note is no picture, so sample_bitmaps has no entry for it.
    bytes container = container_of({pictures[0].record, note, pictures[1].record});
    return archive_of({container, pictures[2].record, sixteen_bit_record(6, 5, letter_f()),
                       raw_frame_record(gradient_frame())});
}

std::vector<bytes> sample_bitmaps() {
    std::vector<bytes> out;
    // The order must follow sample_archive: the container's two pictures, the third picture, then
    // the two uncompressed records.
    for (const sample_picture &p : sample_pictures())
        out.push_back(indexed_bitmap(p.width, p.height, p.colours, p.palette, p.indices));
    out.push_back(rgb_bitmap(6, 5, letter_f()));
    out.push_back(rgb_bitmap(320, 224, gradient_frame()));
    return out;
}

std::filesystem::path utf8_path(const std::string &path) {
    return std::filesystem::path(std::u8string(path.begin(), path.end()));
}

std::string utf8_text(const std::filesystem::path &path) {
    std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

bytes read_file(const std::string &path) {
    std::ifstream in(utf8_path(path), std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    return bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const std::string &path, const bytes &content) {
    std::ofstream out(utf8_path(path), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(content.data()),
              static_cast<std::streamsize>(content.size()));
    // A failed open makes the write fail as well, so this one check reports both.
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

std::uint32_t crc32_of(const std::uint8_t *data, std::size_t size, std::uint32_t crc) {
    // Inverting on entry and exit lets a result be passed back as crc to continue with the next
    // part. With a size of 0 the value comes back unchanged.
    crc = ~crc;
    for (std::size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int k = 0; k < 8; ++k)
            crc = crc & 1 ? 0xEDB88320u ^ (crc >> 1) : crc >> 1;
    }
    return ~crc;
}
