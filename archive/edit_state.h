// The archive editor's inner parts: the targets of a put, the state an editor keeps from one
// put to the next, and the steps of a put, each in a file named for its role:
//   edit_targets.cpp  which stored bytes each number reads, and the replacements they are given
//   edit_place.cpp    where each changed target goes (in place, moved, or refused)
//   edit_blocks.cpp   a compressed picture's new bytes, block by block
//   edit_space.cpp    free stretches of a container and the space taken from them
//   edit_write.cpp    the new archive's bytes
//   edit_verify.cpp   the new archive read back and compared with what it must hold
//   edit_report.cpp   the results of a put, one per number
//   edit.cpp          the put itself, the steps in order
#pragma once

#include "ar2bmp/edit.h"
#include "archive/edit_convert.h"
#include "archive/edit_layout.h"
#include "archive/walk.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace ar2bmp::detail {

constexpr std::size_t none = std::numeric_limits<std::size_t>::max();

inline bool is_compressed(picture_kind k) {
    return k == picture_kind::container_item || k == picture_kind::compressed;
}

// A stored picture as the extractor delivers it, and its whole palette block.
struct stored_picture {
    owned_picture image;
    std::uint16_t palette[palette_block_entries] = {};
    picture_blocks blocks; // compressed pictures
};

// A stretch of archive bytes [begin, end).
struct stretch {
    std::size_t begin = 0;
    std::size_t end = 0;
};

// The bytes one or more numbers read, and what the put does with them.
struct target {
    std::size_t offset = 0;
    picture_kind kind = picture_kind::raw_frame; // of its first number
    std::vector<int> numbers;                    // every number reading these bytes
    std::size_t record = none;      // a record of its own at offset (compressed: stand-alone)
    std::vector<std::size_t> lists; // containers whose table lists it
    std::size_t length = 0;         // compressed: the bytes it takes now, 8 + c1 + c2
    bool read = false;
    stored_picture stored;
    bool given = false;
    bool conflict = false;
    stored_content content;
    bool changed = false;
    std::vector<std::uint8_t> bytes; // the new record or item
    std::size_t needed = 0;
    std::size_t available = 0;
    picture_blocks built;      // compressed: the lengths of the new blocks, before any padding
    std::size_t placed = none; // where bytes go
    bool moved = false;
    status why = status::ok;
    std::string reason;
    std::vector<int> overlapping; // shared_overlap: the other numbers
    int mark = 0;                 // while its container is laid out: 1 movable, 2 moving
    bool shrunk = false;          // an unchanged item encoded anew to make room in its container

    // Back to a target of nothing, keeping what its buffers hold room for.
    void reset() {
        target fresh;
        fresh.numbers.swap(numbers);
        fresh.lists.swap(lists);
        fresh.stored.image.pixels.swap(stored.image.pixels);
        fresh.stored.image.palette.swap(stored.image.palette);
        fresh.content.pixels.swap(content.pixels);
        fresh.bytes.swap(bytes);
        fresh.reason.swap(reason);
        fresh.overlapping.swap(overlapping);
        fresh.numbers.clear();
        fresh.lists.clear();
        fresh.stored.image.pixels.clear();
        fresh.stored.image.palette.clear();
        fresh.content.pixels.clear();
        fresh.bytes.clear();
        fresh.reason.clear();
        fresh.overlapping.clear();
        *this = std::move(fresh);
    }
};

// Everything an editor keeps from one put to the next.
struct editor_state {
    block_encoder encoder;
    std::uint8_t *decoded = nullptr; // decode_capacity bytes
    std::uint8_t *pixels = nullptr;  // pixel_capacity bytes
    std::uint16_t palette[palette_block_entries] = {};
    std::int16_t *lowest = nullptr; // 32768 entries: lowest palette index of each colour
    layout old_layout;
    layout new_layout;
    std::vector<target> targets;
    std::vector<std::size_t> target_of; // by number
    std::size_t first_compressed = 0;   // targets from here on are compressed, by offset
    std::vector<std::pair<std::size_t, int>> compressed; // scratch: (offset, number)
    std::vector<std::uint8_t> palette_block, pixel_block, spare_block;
    bool palette_kept = false, pixels_kept = false; // the blocks built last hold stored bytes
    stored_picture check_old, check_new;
    std::vector<stretch> written;           // the bytes a put changed, by where they begin
    std::vector<std::size_t> written_reach; // the furthest end of written[0..i]

    editor_state(); // throws std::bad_alloc
    ~editor_state();
    editor_state(const editor_state &) = delete;
    editor_state &operator=(const editor_state &) = delete;

    // The stored pictures of in, read into this editor's buffers.
    picture_reader reader(const archive_view &in) { return {in, pixels, decoded, palette}; }
};

// --- edit_targets.cpp

// Reads the picture at place through the walk's own readers, as the extractor delivers it.
void read_stored(const picture_reader &r, const stored_place &place, stored_picture &out);

// One target per distinct stored place: compressed pictures by offset, the others by record.
void find_targets(editor_state &s, const archive_view &in);

// Step 1: every replacement checked and converted; results in number order.
void convert_all(editor_state &s, const archive_view &in, std::span<const replacement> replacements,
                 put_report &report);

// The index of the record whose span holds pos, or none.
std::size_t record_holding(const layout &lay, std::size_t pos);

// The compressed targets whose offsets lie in [begin, end), as indices [first, last).
std::pair<std::size_t, std::size_t> compressed_in(const editor_state &s, std::size_t begin,
                                                  std::uint64_t end);

// --- edit_place.cpp

// Step 2: what changes, and where each changed target goes (or why it cannot).
void place_targets(editor_state &s, const archive_view &in);

// --- edit_blocks.cpp

// How build_compressed takes a block whose content is unchanged: its stored bytes (keep), the
// shorter of them and a fresh encoding (shorter), or a fresh encoding (fresh). Stored bytes
// are taken only where they are sound (well formed, within the decode buffer, complete).
enum class block_choice { keep, shorter, fresh };

// Builds t.bytes: the 8 header bytes as stored, then each block, taken as choice says where
// its content is unchanged and encoded anew otherwise; the blocks stay in s.palette_block and
// s.pixel_block. t.needed becomes the record's length.
status build_compressed(editor_state &s, const archive_view &in, target &t, block_choice choice);

// Lengthens the record build_compressed made last to at least shortest bytes with padding no
// reader reads, the pixel block taking what it can and the palette block the rest, so that
// each block still decodes whole within the decode buffer. False (t.bytes unchanged) where the
// two blocks cannot take it all.
bool pad_record(editor_state &s, const archive_view &in, target &t, std::size_t shortest);

// Builds t.bytes to fit t.available where it can: the stored bytes of unchanged blocks first;
// where that is too long, the shorter of them and a fresh encoding of each (a fresh palette
// block may free bytes for the pixel block). Returns build_compressed's status; the caller
// compares t.bytes.size() with t.available.
status build_to_fit(editor_state &s, const archive_view &in, target &t);

// --- edit_space.cpp

// The parts of [lo, hi) that no stretch of used covers, in order.
void free_stretches(std::size_t lo, std::size_t hi, std::vector<stretch> used,
                    std::vector<stretch> &out);

// Takes length bytes at a multiple of 4 from the first free stretch that has them, or none.
std::size_t take_space(std::vector<stretch> &space, std::size_t length);

// Takes length bytes at a multiple of 4 from the first free stretch at or after *cursor that
// has them, moving the cursor there: items laid anew keep their order.
std::size_t take_next(std::vector<stretch> &space, std::size_t &cursor, std::size_t length);

// The longest run of bytes at a multiple of 4 that one free stretch has.
std::size_t largest(const std::vector<stretch> &space);

// --- edit_write.cpp

// Step 4: out becomes the new archive, every changed or moved target written into a copy of
// in; s.written notes the stretches written.
void write_archive(editor_state &s, const archive_view &in, std::vector<std::uint8_t> &out);

// --- edit_verify.cpp

// Walks the new archive and compares every record and picture with what it must be.
bool check_new_archive(editor_state &s, const archive_view &old_in, const archive_view &new_in);

// --- edit_report.cpp

// "3, 5, 9", or the first eight and how many more.
std::string numbers_text(const std::vector<int> &numbers);

// The numbers of t other than number.
std::vector<int> others(const target &t, int number);

// Step 3: every result that has no problem yet, from its target.
void report_results(const editor_state &s, put_report &report);

} // namespace ar2bmp::detail
