// ar2bmp editing: the way back into an archive. A picture file (BMP or PNG) is read into a
// picture of the archive's layout, the block code's encoder packs palette and pixel blocks,
// and an archive editor puts new pictures into a copy of an archive so that every record
// stays where it was.
//
//     ar2bmp::picture_file file;      // file_bytes: a whole BMP or PNG file, read by you
//     ar2bmp::status s = ar2bmp::read_picture_file(file_bytes, file);
//     if (s != ar2bmp::status::ok)
//         ...;                        // ar2bmp::message(s, file) says why
//     const ar2bmp::replacement replacements[] = {{3, file}}; // picture 3; points into file
//     ar2bmp::archive_editor editor;  // allocates once, reuse it for every put
//     std::vector<std::uint8_t> edited;
//     ar2bmp::put_report report;
//     s = editor.put(archive_bytes, replacements, edited, report);
//     // ok: edited is the new archive, for you to write (the library writes no files);
//     // not_put: each result r of report.pictures whose r.why is not ok says why in
//     // ar2bmp::message(r.why, r).
//
// Same rules as ar2bmp.h: no global state, one object per thread, failures are statuses with
// their messages; what the library exports is marked AR2BMP_API.
#pragma once

#include "ar2bmp/ar2bmp.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace ar2bmp {

// --- The block encoder -------------------------------------------------------------------
//
// The inverse of the block decoder: content in, one stored or compressed block out, whichever
// is shorter; the compressed form holds the shortest operation stream that expands to the
// content (every operation costs its fixed bytes whatever its count, and the encoder finds the
// least total over every position, distance and count). Its work buffers are made once, with
// it, and reused for every block.
class AR2BMP_API block_encoder {
  public:
    block_encoder(); // throws std::bad_alloc
    ~block_encoder();
    block_encoder(const block_encoder &) = delete;
    block_encoder &operator=(const block_encoder &) = delete;
    // Moving hands the buffers over; the object moved from may then only be destroyed or
    // assigned to.
    block_encoder(block_encoder &&other) noexcept : state_(std::exchange(other.state_, nullptr)) {}
    block_encoder &operator=(block_encoder &&other) noexcept {
        std::swap(state_, other.state_);
        return *this;
    }

    // Encodes content (at most decode_capacity - 12 bytes) as one block whose decoding gives
    // header bytes 0-11 and then content exactly. header is a 20-byte template, usually the
    // first 20 bytes of the block being replaced: bytes 3-11 are kept as given, and bytes 13
    // and 19 when the result is compressed; bytes 0-2 receive the block's size (12 + content
    // stored, 20 + stream length compressed). stride is the distance D of the compressed form
    // (for a pixel block, its row length in bytes, so that the D, D + 1 and D - 1 copies reach
    // the row above; above 65535, which the block's field cannot hold, 65535 is used). The
    // block is stored where that is no longer than the compressed form (both rounded up to 4
    // bytes), unless content is empty or starts with 0x43, which a stored block cannot hold.
    // block receives the block, padded with zeros to a multiple of 4, so that its size is the
    // length the decoder reports; nothing after it changes its decoding. Returns ok, or
    // too_large (then block is unchanged).
    status encode(std::span<const std::uint8_t, 20> header, std::span<const std::uint8_t> content,
                  unsigned stride, std::vector<std::uint8_t> &block);

  private:
    struct AR2BMP_LOCAL state;
    state *state_;
};

// --- Picture files ---------------------------------------------------------------------
//
// BMP (BITMAPCOREHEADER, BITMAPINFOHEADER, its 52- and 56-byte forms, OS/2 2.x's 64-byte
// header, V4 and V5 headers; 1-, 4- and 8-bit indexed; 16-bit 5-5-5 and, with BI_BITFIELDS,
// 5-6-5 or other masks; 24- and 32-bit; bottom-up or top-down; uncompressed, RLE4 or RLE8, whose
// runs may reach into a row's padding, as ImageMagick writes them, and are cut at the row's end)
// and PNG (every colour type and bit depth, interlaced or not; every chunk's CRC checked, and
// the file must hold IEND whole), told apart by their signatures. The picture read is in the
// layout of ar2bmp.h:
//   - true-colour, grey and 16-bit files: bits 24, each pixel a 15-bit colour cut from the
//     file's channels (the top five bits of each channel; a channel of fewer than five bits,
//     such as a 1-bit grey, scaled up), bit 15 clear; palette empty;
//   - indexed files (BMP with a colour table of at most 256 entries and 1, 4 or 8 bits per
//     pixel; PNG colour type 3): bits 8, one index per pixel, and palette holding the file's
//     own entries (at most 256) cut to 15 bits. Every index is below palette.size().
// number, offset and kind of the picture are 0 and raw_frame: they are not the file's. A BMP
// may be 0 pixels wide or high (as the extractor writes a 0 x 0 picture); a PNG may not.
struct picture_file {
    enum class format { unknown, bmp, png };
    format type = format::unknown;
    owned_picture image;
    // Pixels whose colour had bits below the top five in a channel, which the cut drops. A
    // 16-bit sample that repeats its byte (an 8-bit value widened, v * 257) counts as that byte.
    std::size_t pixels_cut = 0;
    // The file can show transparency (an alpha channel or mask with a value below opaque,
    // or a PNG tRNS chunk): the archive's pictures have none, so it is ignored.
    bool transparency = false;
    // Why the file could not be read, when read_picture_file returned bad_picture_file (the
    // message of that status for this file, message(s, file)): "BMP: " or
    // "PNG: " and the reason, such as "BMP: the pixel data ends before the last row" or
    // "BMP: a run passes the end of its row at row 3 from the bottom, column 7" (for PNG the
    // decoder's own words). Empty on ok.
    std::string reason;
};

// The message for status s about a picture file: f.reason when s is bad_picture_file and f
// has a reason, else status_text(s). Valid while f lives unchanged.
AR2BMP_API const char *message(status s, const picture_file &f) noexcept;

// The largest picture a file may hold: as many pixels as the largest picture of the archive
// format (16 colours at two pixels a byte in pixel_capacity bytes).
inline constexpr std::uint64_t picture_file_pixels = 2 * std::uint64_t{pixel_capacity};

// Reads a BMP or PNG file held in memory into out, reusing its buffers. Returns ok, or
// bad_picture_file with out.reason saying why (a wrong signature, a damaged or truncated
// file, a form not read, more than picture_file_pixels pixels). Never reads outside file.
AR2BMP_API status read_picture_file(std::span<const std::uint8_t> file, picture_file &out);

// --- The archive editor ------------------------------------------------------------------
//
// Puts new pictures into a copy of an archive so that nothing else moves: the new archive has
// the same size, its walk finds the same records at the same offsets with the same kinds,
// numbers, sizes and depths, and every byte outside the replaced pictures' records (and every
// byte the walk does not interpret) keeps its value.
//   - 16-bit pictures and raw frames are overwritten in place; bit 15 of every stored colour
//     keeps its stored value.
//   - A stand-alone compressed picture is re-encoded into the room from its offset to the
//     next record's start and still ends in the same sector. A shorter one is padded with
//     bytes no reader of the picture reads: past the 2 * w * h bytes of its pixel block, and
//     what that block cannot take past the 512 bytes of its palette block (a stored block's
//     size grows, a compressed block's stream ends in pairs 0xD0 0x00, a zero byte for two).
//     Each block still decodes whole, every operation of its stream, within the decode
//     buffer with its 12 header bytes; a place too long to be padded so is refused.
//   - A container item is re-encoded inside its container: in place when it fits there, else
//     moved to a free stretch of the container (the items laid anew if need be) with the offset
//     table updated. Items that are not pictures, entry N and the container's span stay.
//   - Pictures that share stored bytes (one item under several numbers, an item that is also
//     a record of its own) take one new picture for all their numbers; an item whose bytes
//     belong to another record is rewritten only where it is.
//   - A picture whose pixels and palette equal the stored ones keeps its record byte for byte,
//     and so does every picture that goes in by colour (below) and shows the stored one, each
//     pixel in its stored colour after the cut to 15 bits: an indexed file of any palette
//     order and length, RGB, or RGBA.
//   - Palette pictures: an indexed picture whose palette is the stored one in its own order,
//     entry for entry, all 16 or 256 (as the extractor writes it), goes in index for index.
//     Any other picture, indexed or not, goes in by colour: each pixel keeps its stored index
//     when that index has its colour (so an edit keeps the stored order and duplicate entries
//     wherever the picture did not change), else takes the lowest index that has it. A file
//     that shows the stored picture keeps its record so, whatever its palette's order and
//     length and its entries that no pixel uses. A colour that the stored palette lacks takes,
//     with replacement::map_colours, the nearest stored entry (see below); without it, an
//     indexed picture of at most the stored palette's 16 or 256 entries that has all of them,
//     or keeps the stored index of every pixel showing its stored colour (a palette edited in
//     place), goes in index for index, its palette replacing the stored entries where they differ (bit 15 of each
//     kept; entries past it stay), and any other picture is refused (not_in_palette).
//   - The distance of map_colours is a weighted RGB distance ("redmean": with the channels
//     widened to 8 bits as the extractor writes them, r the mean of the two reds,
//     d = sqrt((2 + r/256) dR^2 + 4 dG^2 + (2 + (255 - r)/256) dB^2), 0 to about 765),
//     computed exactly in integers so that every host maps alike; ties take the lower index.
//     No dithering: each pixel takes the entry nearest its own colour.

// One new picture for a running number. image is in the layout of ar2bmp.h: bits 24 with
// 15-bit colours, or bits 8 (or 4) with indices into its own palette; the fields other than
// width, height, bits, pixels and palette are ignored. The spans must live through the call.
struct replacement {
    int number = 0;
    picture image;
    std::size_t pixels_cut = 0; // from picture_file, for the note; 0 for exact colours
    bool transparency = false;  // from picture_file: the file's transparency is ignored
    // Palette pictures: a colour the stored palette lacks takes the nearest stored entry
    // (put_result::pixels_mapped says how many pixels) instead of a refusal. 15-bit pictures
    // and raw frames are not affected.
    bool map_colours = false;

    replacement() = default;
    // Points into file.image (it copies no pixels): file must outlive the put.
    replacement(int n, const picture_file &file) noexcept
        : number(n), image(file.image.view()), pixels_cut(file.pixels_cut),
          transparency(file.transparency) {}
};

// What putting one number would do, or why it cannot.
struct put_result {
    enum class change {
        unchanged,   // the new picture equals the stored one: its bytes stay as they are
        overwritten, // 16-bit picture or raw frame: pixels overwritten in place
        reencoded,   // compressed picture or item re-encoded where it was
        moved,       // container item re-encoded and placed elsewhere in its container
    };
    // A put's problems are statuses (ar2bmp.h: unknown_number to check_failed), so that
    // put_result::problem::not_in_palette is status::not_in_palette; problem::none is ok.
    using problem [[deprecated("use ar2bmp::status")]] = status;

    int number = 0;
    // Of the stored picture; raw_frame and 0 for unknown_number, where there is none.
    picture_kind kind = picture_kind::raw_frame;
    std::size_t offset = 0; // of its record or container item
    change what = change::unchanged;
    // ok, or why the picture cannot go in: one of the statuses unknown_number to check_failed
    // (ar2bmp.h), each one's meaning said there; reason is its message.
    status why = status::ok;
    // needed: the bytes the new record or item takes; available: the bytes its place has
    // (where it is; for a container item that does not fit: the most its container could
    // give it). For an unchanged picture both are the bytes it takes now.
    std::size_t needed = 0;
    std::size_t available = 0;
    // Compressed pictures: the lengths of the new palette and pixel blocks, needed being 8
    // more (the stored blocks' for an unchanged picture). Where the stored bytes of a block
    // whose content is unchanged make the picture too long, that block is encoded anew too
    // when that is shorter, so a changed pixel block may take bytes the palette block frees.
    std::size_t palette_block = 0;
    std::size_t pixel_block = 0;
    // Notes and problem details.
    std::size_t pixels_cut = 0; // pixels whose colour lost low bits in the cut
    bool transparency_ignored = false;
    std::size_t palette_entries_changed = 0;           // stored palette entries given a new colour
    std::vector<int> shared_with;                      // other numbers whose bytes are the same
    std::uint32_t stored_width = 0, stored_height = 0; // size_mismatch: the stored picture's
    std::uint32_t new_width = 0, new_height = 0;       // size_mismatch: the new picture's
    std::uint32_t x = 0, y = 0; // not_in_palette: the first pixel (row by row from the top)
    std::uint16_t colour = 0;   // not_in_palette: its 15-bit colour
    // not_in_palette: the pixels of colours the stored palette lacks, those colours, and up to
    // three of them with the first pixel of each (the first one is x, y and colour). The reason
    // names them as #RRGGBB, the 8-bit channels the extractor writes for them; the remedy (the
    // caller's way to ask for map_colours, or a picture reduced to the palette's colours) is
    // the caller's to add.
    struct pixel_colour {
        std::uint32_t x = 0, y = 0;
        std::uint16_t colour = 0;
    };
    std::size_t pixels_not_in_palette = 0;
    std::size_t colours_not_in_palette = 0;
    std::vector<pixel_colour> missing_colours;
    // map_colours: the pixels that took the nearest stored colour, and the largest distance
    // between a pixel's colour and the one it took (the weighted RGB distance above).
    std::size_t pixels_mapped = 0;
    double largest_distance = 0;
    // The message for why, to follow "picture N " (empty when ok), such as
    // "needs 3012 bytes, its place has 2048, 964 too many (header 8, palette block 524, pixel
    // block 2480)" or "is 32 x 16, the new picture 30 x 16".
    std::string reason;
};

// The message for status s about a put result: r.reason when s is r.why, not ok, and r has a
// reason, else status_text(s). Valid while r lives unchanged.
AR2BMP_API const char *message(status s, const put_result &r) noexcept;

// The outcome of one put: one result per distinct number given, in increasing number.
struct AR2BMP_API put_report {
    std::vector<put_result> pictures;
    // Every result's why is ok. True for an empty report too (after too_large): the status that
    // put returns is the answer to whether the pictures went in.
    bool ok() const noexcept;
};

// Puts pictures into archives. Holds a block encoder, a decode buffer and a pixel buffer
// (decode_capacity and pixel_capacity bytes) and a colour table (64 KiB), made with it and
// reused for every put; the description of an archive's records and the copies of the stored
// pictures being replaced grow as a put needs them.
class AR2BMP_API archive_editor {
  public:
    archive_editor(); // throws std::bad_alloc
    ~archive_editor();
    archive_editor(const archive_editor &) = delete;
    archive_editor &operator=(const archive_editor &) = delete;
    // Moving hands the buffers over; the object moved from may then only be destroyed or
    // assigned to.
    archive_editor(archive_editor &&other) noexcept
        : state_(std::exchange(other.state_, nullptr)) {}
    archive_editor &operator=(archive_editor &&other) noexcept {
        std::swap(state_, other.state_);
        return *this;
    }

    // Checks every replacement against archive and, when all of them go in, sets out to the
    // new archive's bytes (out.size() == archive.size()). Returns ok; too_large (archive larger
    // than archive_capacity); or not_put, when any replacement fails: report then says which
    // and why, and out is left empty (all or nothing). report holds a result for every number
    // given (on too_large it is empty): for a dry run, call it and ignore out.
    status put(std::span<const std::uint8_t> archive, std::span<const replacement> replacements,
               std::vector<std::uint8_t> &out, put_report &report);

  private:
    struct AR2BMP_LOCAL state;
    state *state_;
};

// "unchanged", "overwritten", "re-encoded" or "moved".
AR2BMP_API const char *change_name(put_result::change c) noexcept;

} // namespace ar2bmp
