// The archive editor: puts new pictures into a copy of an archive, every record where it was.
//
// Every stored picture is a "target": the bytes one or more running numbers read. A 16-bit
// picture or raw frame is its record's pixels; a compressed picture is the item or record at
// an offset, which several container entries (and a stand-alone record) may share. A put
// checks every replacement first, lays out the changed targets, and only then writes; the new
// archive is walked again, and every picture whose bytes were written is decoded and compared
// with what it must now hold (a picture decodes from its own bytes only, so the others are
// as they were).
//
// Where a compressed target may go:
//   - a stand-alone record (listed by containers or not): from its offset to the next record's
//     start, ending in the same sector, so that the walk goes on at the same offset; a shorter
//     record is padded at the end of its pixel block, past the 2 * w * h bytes it yields;
//   - an item listed by one container only, inside that container's span: in place up to the
//     next item (or the container's end); else into a free stretch of the container, the other
//     movable items laid anew if need be (last with the shorter of their stored and freshly
//     encoded blocks), with the offset table updated;
//   - anything else (listed by several containers, or outside its container): in place, in
//     the bytes it takes now.
#include "ar2bmp/edit.h"

#include "archive/edit_convert.h"
#include "archive/edit_layout.h"
#include "archive/walk.h"

#include <algorithm>
#include <cassert>
#include <cstdlib>
#include <limits>
#include <new>

namespace ar2bmp {
namespace detail {
namespace {

constexpr std::size_t none = std::numeric_limits<std::size_t>::max();
constexpr std::size_t palette_block_bytes = 2 * palette_block_entries;

// A stored picture as the extractor delivers it, and its whole palette block.
struct stored_picture {
    owned_picture image;
    std::uint16_t palette[palette_block_entries] = {};
    picture_blocks blocks; // compressed pictures
};

// Reads the picture at place through the walk's own readers, as the extractor delivers it.
void read_stored(const picture_reader &r, const stored_place &place, stored_picture &out) {
    picture p;
    switch (place.kind) {
    case picture_kind::compressed:
    case picture_kind::container_item:
        out.blocks = read_compressed_picture(r, place.offset, place.kind, p);
        std::copy_n(r.palette, palette_block_entries, out.palette);
        break;
    case picture_kind::sixteen_bit:
        read_sixteen_bit_picture(r, place.offset, p);
        break;
    case picture_kind::raw_frame:
        read_raw_frame(r, place.offset, p);
        break;
    }
    p.number = place.number;
    out.image = p;
}

bool same_picture(const owned_picture &a, const owned_picture &b) {
    return a.width == b.width && a.height == b.height && a.bits == b.bits &&
           (a.refusal == nullptr) == (b.refusal == nullptr) && a.pixels == b.pixels &&
           a.palette == b.palette;
}

bool is_compressed(picture_kind k) {
    return k == picture_kind::container_item || k == picture_kind::compressed;
}

// A stretch of archive bytes [begin, end).
struct stretch {
    std::size_t begin = 0;
    std::size_t end = 0;
};

// The parts of [lo, hi) that no stretch of used covers, in order.
void free_stretches(std::size_t lo, std::size_t hi, std::vector<stretch> used,
                    std::vector<stretch> &out) {
    out.clear();
    std::sort(used.begin(), used.end(),
              [](const stretch &a, const stretch &b) { return a.begin < b.begin; });
    std::size_t pos = lo;
    for (const stretch &u : used) {
        if (u.begin > pos && pos < hi)
            out.push_back({pos, std::min(u.begin, hi)});
        pos = std::max(pos, u.end);
    }
    if (pos < hi)
        out.push_back({pos, hi});
}

// Takes length bytes at a multiple of 4 from the start of a free stretch, or none.
std::size_t take_space_in(stretch &free, std::size_t length) {
    std::size_t at = round_up_4(free.begin);
    if (at > free.end || free.end - at < length)
        return none;
    free.begin = at + length;
    return at;
}

// Takes length bytes from the first free stretch that has them.
std::size_t take_space(std::vector<stretch> &space, std::size_t length) {
    for (stretch &free : space) {
        std::size_t at = take_space_in(free, length);
        if (at != none)
            return at;
    }
    return none;
}

std::size_t largest(const std::vector<stretch> &space) {
    std::size_t best = 0;
    for (const stretch &s : space) {
        std::size_t at = round_up_4(s.begin);
        if (at <= s.end)
            best = std::max(best, s.end - at);
    }
    return best;
}

} // namespace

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
    std::size_t placed = none; // where bytes go
    bool moved = false;
    put_result::problem why = put_result::problem::none;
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
    stored_picture check_old, check_new;
    std::vector<stretch> written;           // the bytes a put changed, by where they begin
    std::vector<std::size_t> written_reach; // the furthest end of written[0..i]

    editor_state() {
        decoded = static_cast<std::uint8_t *>(std::malloc(decode_capacity));
        pixels = static_cast<std::uint8_t *>(std::malloc(pixel_capacity));
        lowest = static_cast<std::int16_t *>(std::malloc(32768 * sizeof(std::int16_t)));
        if (decoded == nullptr || pixels == nullptr || lowest == nullptr) {
            std::free(lowest);
            std::free(pixels);
            std::free(decoded);
            throw std::bad_alloc();
        }
    }
    ~editor_state() {
        std::free(lowest);
        std::free(pixels);
        std::free(decoded);
    }
    editor_state(const editor_state &) = delete;
    editor_state &operator=(const editor_state &) = delete;

    // The stored pictures of in, read into this editor's buffers.
    picture_reader reader(const archive_view &in) { return {in, pixels, decoded, palette}; }
};

namespace {

// One target per distinct stored place: compressed pictures by offset, the others by record.
void find_targets(editor_state &s, const archive_view &in) {
    const layout &lay = s.old_layout;
    s.target_of.assign(lay.pictures.size(), none);
    // Targets are reused from the last put, buffers and all.
    std::size_t count = 0;
    auto next_target = [&]() -> target & {
        if (count == s.targets.size())
            s.targets.emplace_back();
        target &t = s.targets[count++];
        t.reset();
        return t;
    };
    std::vector<std::pair<std::size_t, int>> &compressed = s.compressed; // (offset, number)
    compressed.clear();
    for (const stored_place &p : lay.pictures) {
        if (is_compressed(p.kind)) {
            compressed.push_back({p.offset, p.number});
            continue;
        }
        s.target_of[static_cast<std::size_t>(p.number)] = count;
        target &t = next_target();
        t.offset = p.offset;
        t.kind = p.kind;
        t.numbers.push_back(p.number);
        t.record = p.record;
    }
    std::sort(compressed.begin(), compressed.end());
    s.first_compressed = count;
    for (std::size_t i = 0; i < compressed.size(); ++i) {
        if (i == 0 || compressed[i].first != compressed[i - 1].first) {
            target &t = next_target();
            t.offset = compressed[i].first;
            t.kind = lay.pictures[static_cast<std::size_t>(compressed[i].second)].kind;
        }
        target &t = s.targets[count - 1];
        int number = compressed[i].second;
        const stored_place &p = lay.pictures[static_cast<std::size_t>(number)];
        t.numbers.push_back(number);
        if (p.kind == picture_kind::compressed) {
            t.record = p.record;
        } else if (t.lists.empty() || t.lists.back() != p.container) {
            t.lists.push_back(p.container); // numbers rise with the containers
        }
        s.target_of[static_cast<std::size_t>(number)] = count - 1;
    }
    s.targets.resize(count);
    for (target &t : s.targets) {
        std::sort(t.numbers.begin(), t.numbers.end());
        std::uint64_t length = is_compressed(t.kind)
                                   ? blocks_of(in, t.offset).length()
                                   : lay.pictures[static_cast<std::size_t>(t.numbers[0])].length;
        t.length = static_cast<std::size_t>(
            std::min<std::uint64_t>(length, std::numeric_limits<std::size_t>::max()));
    }
}

// "3, 5, 9", or the first eight and how many more.
std::string numbers_text(const std::vector<int> &numbers) {
    constexpr std::size_t shown = 8;
    std::string text;
    for (std::size_t i = 0; i < numbers.size() && i < shown; ++i)
        text += (i == 0 ? "" : ", ") + std::to_string(numbers[i]);
    if (numbers.size() > shown)
        text += " and " + std::to_string(numbers.size() - shown) + " more";
    return text;
}

std::vector<int> others(const target &t, int number) {
    std::vector<int> rest;
    for (int n : t.numbers)
        if (n != number)
            rest.push_back(n);
    return rest;
}

// The index of the record whose span holds pos, or none.
std::size_t record_holding(const layout &lay, std::size_t pos) {
    auto it = std::upper_bound(lay.records.begin(), lay.records.end(), pos,
                               [](std::size_t p, const record_span &r) { return p < r.start; });
    if (it == lay.records.begin())
        return none;
    --it;
    return pos < it->next ? static_cast<std::size_t>(it - lay.records.begin()) : none;
}

// The compressed targets whose offsets lie in [begin, end), as indices [first, last).
std::pair<std::size_t, std::size_t> compressed_in(const editor_state &s, std::size_t begin,
                                                  std::uint64_t end) {
    auto from = s.targets.begin() + static_cast<long>(s.first_compressed);
    auto low = std::lower_bound(from, s.targets.end(), begin,
                                [](const target &t, std::size_t pos) { return t.offset < pos; });
    auto high = std::lower_bound(low, s.targets.end(), end,
                                 [](const target &t, std::uint64_t pos) { return t.offset < pos; });
    return {static_cast<std::size_t>(low - s.targets.begin()),
            static_cast<std::size_t>(high - s.targets.begin())};
}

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
    std::uint8_t content[palette_block_bytes];
    for (std::size_t i = 0; i < palette_block_entries; ++i) {
        content[2 * i] = static_cast<std::uint8_t>(t.content.palette[i] & 0xFF);
        content[2 * i + 1] = static_cast<std::uint8_t>(t.content.palette[i] >> 8);
    }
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

// Builds t.bytes: the 8 header bytes as stored, then each block, kept when its content is
// unchanged (with shrink, re-encoded where that is shorter) and encoded anew otherwise.
// pad_to > 0 asks for at least that many bytes.
status build_compressed(editor_state &s, const archive_view &in, target &t, std::size_t pad_to,
                        bool fresh_pixels, bool shrink = false) {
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

void does_not_fit(target &t) {
    t.why = put_result::problem::does_not_fit;
    t.reason = "needs " + std::to_string(t.needed) + " bytes, its place has " +
               std::to_string(t.available);
}

// A stand-alone record: the room up to the next record's start (or the archive's end), less
// anything another target keeps in it; the new record must still end in the last sector of
// the old one so that the walk goes on at the same offset.
void place_record(editor_state &s, const archive_view &in, target &t) {
    const record_span &r = s.old_layout.records[t.record];
    std::uint64_t end = std::min<std::uint64_t>(r.next, in.length);
    // Another compressed picture that starts inside the room keeps its bytes.
    auto [first, last] = compressed_in(s, t.offset + 1, end);
    if (first < last)
        end = s.targets[first].offset;
    std::uint64_t last_sector =
        r.next < in.length ? r.next - sector_size : (in.length - 1) / sector_size * sector_size;
    std::size_t shortest = static_cast<std::size_t>(last_sector + 1 - t.offset);
    t.available = static_cast<std::size_t>(end - t.offset);
    bool ok = build_compressed(s, in, t, 0, false) == status::ok;
    if (ok && t.bytes.size() < shortest)
        ok = build_compressed(s, in, t, shortest, true) == status::ok;
    if (!ok || t.bytes.size() > t.available || t.bytes.size() < shortest) {
        does_not_fit(t);
        return;
    }
    t.placed = t.offset;
}

// An item that must stay where it is, in the bytes it takes now.
void place_fixed(editor_state &s, const archive_view &in, target &t) {
    std::size_t holder = record_holding(s.old_layout, t.offset);
    if (holder != none && s.old_layout.records[holder].kind != picture_kind::container_item) {
        t.why = put_result::problem::shared_overlap;
        t.overlapping.push_back(s.old_layout.records[holder].number);
        t.reason = "has its stored bytes inside the record of picture " +
                   numbers_text(t.overlapping) + ", so it cannot change";
        return;
    }
    t.available = t.length;
    if (build_compressed(s, in, t, 0, false) != status::ok || t.bytes.size() > t.available) {
        does_not_fit(t);
        return;
    }
    t.placed = t.offset;
}

bool movable(const editor_state &s, const target &t) {
    if (!is_compressed(t.kind) || t.record != none || t.lists.size() != 1)
        return false;
    const container_span &c = s.old_layout.containers[t.lists[0]];
    return t.offset >= c.table_end && t.offset < c.end;
}

// Takes length bytes at a multiple of 4 from the first free stretch at or after *cursor that
// has them, moving the cursor there: items laid anew keep their order.
std::size_t take_next(std::vector<stretch> &space, std::size_t &cursor, std::size_t length) {
    for (; cursor < space.size(); ++cursor) {
        std::size_t at = take_space_in(space[cursor], length);
        if (at != none)
            return at;
    }
    return none;
}

// Makes room in a container: every picture item of it is encoded with the shorter of its
// stored and freshly encoded blocks, where a block's content is unchanged. The unchanged
// pictures stay the same; only their bytes may shrink (and then must be written).
void shrink_items(editor_state &s, const archive_view &in, const std::vector<target *> &items) {
    for (target *t : items) {
        if (t->changed) {
            build_compressed(s, in, *t, 0, false, true);
            continue;
        }
        if (!t->read) {
            read_stored(s.reader(in),
                        s.old_layout.pictures[static_cast<std::size_t>(t->numbers[0])], t->stored);
            t->read = true;
        }
        if (t->stored.image.refusal != nullptr)
            continue;
        t->content.pixels = t->stored.image.pixels;
        std::copy(t->stored.palette, t->stored.palette + palette_block_entries, t->content.palette);
        t->shrunk = build_compressed(s, in, *t, 0, false, true) == status::ok &&
                    t->bytes.size() < t->length;
    }
}

// Lays out the changed movable items of container ci: in place when they fit, else in free
// stretches of the container, else with every movable item laid anew.
void place_in_container(editor_state &s, const archive_view &in, std::size_t ci) {
    const container_span &c = s.old_layout.containers[ci];
    // Item starts in order, then the container's end: an item's room reaches the next one.
    std::vector<std::size_t> bounds(c.items.begin(), c.items.end());
    bounds.push_back(c.end);
    std::sort(bounds.begin(), bounds.end());
    bounds.erase(std::unique(bounds.begin(), bounds.end()), bounds.end());
    auto next_boundary = [&](std::size_t pos) {
        auto it = std::upper_bound(bounds.begin(), bounds.end(), pos);
        return it == bounds.end() ? std::max(pos, c.end) : std::min(*it, std::max(pos, c.end));
    };
    std::vector<target *> mine;   // movable targets of this container (mark 1)
    std::vector<target *> moving; // changed ones that do not fit in place (mark 2)
    auto [first, last] = compressed_in(s, c.table_end, c.end);
    for (std::size_t i = first; i < last; ++i)
        if (movable(s, s.targets[i]) && s.targets[i].lists[0] == ci) {
            mine.push_back(&s.targets[i]);
            s.targets[i].mark = 1;
        }
    for (target *t : mine) {
        if (!t->changed || t->why != put_result::problem::none)
            continue;
        t->available = next_boundary(t->offset) - t->offset;
        if (build_compressed(s, in, *t, 0, false) != status::ok) {
            does_not_fit(*t);
        } else if (t->bytes.size() <= t->available) {
            t->placed = t->offset;
        } else {
            moving.push_back(t);
            t->mark = 2;
        }
    }

    auto length_of = [](const target &t) {
        return t.changed || t.shrunk ? t.bytes.size() : t.length;
    };
    // The free stretches of the container when the moving items (all: every movable one)
    // leave their places.
    auto layout_with = [&](bool all) {
        std::vector<stretch> used = {{c.start, c.table_end}};
        for (std::size_t i = 0; i + 1 < bounds.size(); ++i)
            if (in.u8(bounds[i]) !=
                picture_signature) // not a picture: its bytes reach to the next item
                used.push_back({bounds[i], bounds[i + 1]});
        auto [from, to] = compressed_in(s, c.start, c.end);
        for (std::size_t i = from; i < to; ++i) {
            const target &t = s.targets[i];
            bool leaves = t.mark == 2 || (all && t.mark == 1);
            if (!leaves)
                used.push_back({t.offset, t.offset + length_of(t)});
        }
        std::vector<stretch> space;
        free_stretches(c.start, c.end, used, space);
        return space;
    };

    // Every movable item laid anew, in their order in the archive.
    auto lay_out_anew = [&] {
        std::vector<stretch> space = layout_with(true);
        std::vector<std::size_t> at(mine.size(), none);
        std::size_t cursor = 0;
        for (std::size_t i = 0; i < mine.size(); ++i) {
            at[i] = take_next(space, cursor, length_of(*mine[i]));
            if (at[i] == none)
                return false;
        }
        for (std::size_t i = 0; i < mine.size(); ++i) {
            target &t = *mine[i];
            t.placed = at[i];
            t.moved = at[i] != t.offset;
            if (!t.changed && !t.shrunk && t.moved) { // moved as it is
                t.bytes.resize(t.length);
                in.copy(t.bytes.data(), t.offset, t.bytes.size());
            }
        }
        return true;
    };

    bool all_placed = true;
    if (!moving.empty()) {
        std::vector<stretch> space = layout_with(false);
        for (target *t : moving) {
            t->placed = take_space(space, t->bytes.size());
            all_placed = all_placed && t->placed != none;
        }
        if (all_placed) {
            for (target *t : moving)
                t->moved = true;
        } else if (!(all_placed = lay_out_anew())) {
            // Last, room made by the shorter encodings of the container's pictures.
            shrink_items(s, in, mine);
            all_placed = lay_out_anew();
            if (!all_placed)
                for (target *t : mine)
                    t->shrunk = false;
        }
    }
    if (!all_placed) {
        std::size_t most = largest(layout_with(false));
        for (target *t : moving) {
            t->placed = none;
            t->available = std::max(t->available, most);
            does_not_fit(*t);
        }
    }
    for (target *t : mine)
        t->mark = 0;
}

// The new picture a target must hold after the put, as the extractor will deliver it.
owned_picture expected_picture(const target &t) {
    owned_picture p = t.stored.image;
    p.pixels = t.content.pixels;
    if (p.bits != 24)
        p.palette.assign(t.content.palette, t.content.palette + p.palette.size());
    return p;
}

// Whether a put wrote any of the length bytes from offset on.
bool touched(const editor_state &s, std::size_t offset, std::uint64_t length) {
    // The stretches that begin before the end of the range; any of them reaching past its
    // start touches it.
    std::uint64_t end = offset + length;
    auto it = std::lower_bound(s.written.begin(), s.written.end(), end,
                               [](const stretch &w, std::uint64_t pos) { return w.begin < pos; });
    if (it == s.written.begin())
        return false;
    return s.written_reach[static_cast<std::size_t>(it - s.written.begin()) - 1] > offset;
}

// Walks the new archive and compares every record and picture with what it must be: a
// picture whose bytes the put did not touch decodes as before, every other one is decoded.
bool check_new_archive(editor_state &s, const archive_view &old_in, const archive_view &new_in) {
    walk_layout(new_in, s.new_layout);
    const layout &a = s.old_layout;
    const layout &b = s.new_layout;
    if (a.records.size() != b.records.size() || a.pictures.size() != b.pictures.size())
        return false;
    for (std::size_t i = 0; i < a.records.size(); ++i)
        if (a.records[i].start != b.records[i].start || a.records[i].next != b.records[i].next ||
            a.records[i].kind != b.records[i].kind)
            return false;
    for (std::size_t n = 0; n < a.pictures.size(); ++n) {
        const target &t = s.targets[s.target_of[n]];
        std::size_t offset = t.placed != none ? t.placed : t.offset;
        if (b.pictures[n].kind != a.pictures[n].kind || b.pictures[n].offset != offset)
            return false;
        if (!t.changed && !t.moved && !touched(s, t.offset, t.length))
            continue; // not a byte it reads was written
        read_stored(s.reader(new_in), b.pictures[n], s.check_new);
        if (t.changed) {
            if (!same_picture(s.check_new.image, expected_picture(t)))
                return false;
            continue;
        }
        read_stored(s.reader(old_in), a.pictures[n], s.check_old);
        if (!same_picture(s.check_new.image, s.check_old.image))
            return false;
    }
    return true;
}

void write_bytes(editor_state &s, std::vector<std::uint8_t> &out, std::size_t at,
                 const std::uint8_t *bytes, std::size_t count) {
    assert(at < out.size());
    count = std::min(count, out.size() - at);
    std::copy_n(bytes, count, out.begin() + static_cast<long>(at));
    s.written.push_back({at, at + count});
}

void write_target(editor_state &s, const target &t, std::vector<std::uint8_t> &out) {
    if (!is_compressed(t.kind)) {
        std::size_t start =
            t.kind == picture_kind::sixteen_bit ? t.offset + sixteen_bit_header_size : t.offset;
        write_bytes(s, out, start, t.content.pixels.data(), t.content.pixels.size());
        return;
    }
    assert(t.placed != none);
    write_bytes(s, out, t.placed, t.bytes.data(), t.bytes.size());
    if (t.placed == t.offset)
        return;
    for (std::size_t ci : t.lists) {
        const container_span &c = s.old_layout.containers[ci];
        for (std::size_t e = 0; e < c.items.size(); ++e)
            if (c.items[e] == t.offset) {
                std::uint8_t entry[3];
                put_u24(entry, t.placed - c.start);
                write_bytes(s, out, container_entry_at(c.start, e), entry, 3);
            }
    }
}

// Pixels of a 16-bit picture or raw frame that the compressed pictures read too.
void check_raw_overlap(editor_state &s, const archive_view &in, target &t) {
    std::uint64_t end = std::min<std::uint64_t>(in.length, s.old_layout.records[t.record].next);
    auto [first, last] = compressed_in(s, t.offset, end);
    for (std::size_t i = first; i < last; ++i)
        t.overlapping.insert(t.overlapping.end(), s.targets[i].numbers.begin(),
                             s.targets[i].numbers.end());
    if (t.overlapping.empty())
        return;
    t.why = put_result::problem::shared_overlap;
    t.reason = "holds in its record the stored bytes of picture " + numbers_text(t.overlapping) +
               ", so it cannot change";
}

} // namespace
} // namespace detail

struct archive_editor::state : detail::editor_state {};

archive_editor::archive_editor() : state_(new state) {}

archive_editor::~archive_editor() {
    delete state_;
}

bool put_report::ok() const noexcept {
    for (const put_result &r : pictures)
        if (r.why != put_result::problem::none)
            return false;
    return true;
}

namespace {

using detail::target;

// Step 1: every replacement checked and converted; results in number order.
void convert_all(detail::editor_state &s, const detail::archive_view &in,
                 std::span<const replacement> replacements, put_report &report) {
    std::vector<const replacement *> order;
    for (const replacement &r : replacements)
        order.push_back(&r);
    std::stable_sort(order.begin(), order.end(), [](const replacement *a, const replacement *b) {
        return a->number < b->number;
    });
    detail::stored_content content;
    for (const replacement *r : order) {
        bool repeated = !report.pictures.empty() && report.pictures.back().number == r->number;
        if (!repeated)
            report.pictures.emplace_back();
        put_result &result = report.pictures.back();
        result.number = r->number;
        result.pixels_cut = std::max(result.pixels_cut, r->pixels_cut);
        result.transparency_ignored = result.transparency_ignored || r->transparency;
        if (result.why != put_result::problem::none)
            continue;
        if (r->number < 0 || static_cast<std::size_t>(r->number) >= s.target_of.size()) {
            result.why = put_result::problem::unknown_number;
            result.reason = "is not in the archive, which has " +
                            std::to_string(s.target_of.size()) + " pictures";
            continue;
        }
        target &t = s.targets[s.target_of[static_cast<std::size_t>(r->number)]];
        result.kind = s.old_layout.pictures[static_cast<std::size_t>(r->number)].kind;
        result.offset = t.offset;
        if (!t.read) {
            detail::read_stored(
                s.reader(in), s.old_layout.pictures[static_cast<std::size_t>(r->number)], t.stored);
            t.read = true;
        }
        if (t.stored.image.refusal != nullptr) {
            result.why = put_result::problem::stored_refused;
            result.reason =
                std::string("cannot be read from the archive: ") + t.stored.image.refusal;
            continue;
        }
        std::string problem = detail::picture_problem(r->image);
        if (!problem.empty()) {
            result.why = put_result::problem::bad_picture;
            result.reason = "gets a new picture with " + problem;
            continue;
        }
        if (!detail::convert_picture(t.stored.image.view(), t.stored.palette, r->image, s.lowest,
                                     content, result))
            continue;
        if (!t.given) {
            t.given = true;
            t.content = content;
        } else if (!(t.content == content)) {
            if (repeated) {
                result.why = put_result::problem::repeated_number;
                result.reason = "was given twice, with different pictures";
            } else {
                t.conflict = true;
            }
        }
        result.palette_entries_changed = content.palette_entries_changed;
    }
}

} // namespace

status archive_editor::put(std::span<const std::uint8_t> archive,
                           std::span<const replacement> replacements,
                           std::vector<std::uint8_t> &out, put_report &report) {
    using put_problem = put_result::problem;
    out.clear();
    report.pictures.clear();
    if (archive.size() > archive_capacity)
        return status::too_large;
    state &s = *state_;
    detail::archive_view in{archive.data(), archive.size()};
    detail::walk_layout(in, s.old_layout);
    detail::find_targets(s, in);
    convert_all(s, in, replacements, report);

    // Step 2: what changes, and where each changed target goes.
    for (target &t : s.targets) {
        if (!t.given || t.conflict)
            continue;
        t.changed =
            !(t.content.pixels == t.stored.image.pixels &&
              (t.stored.image.bits == 24 ||
               std::equal(t.content.palette, t.content.palette + detail::palette_block_entries,
                          t.stored.palette)));
        if (!detail::is_compressed(t.kind)) {
            t.needed = t.available =
                t.kind == picture_kind::raw_frame
                    ? detail::raw_frame_size
                    : detail::sixteen_bit_header_size + t.stored.image.pixels.size();
            if (t.changed)
                detail::check_raw_overlap(s, in, t);
            continue;
        }
        t.needed = t.available = t.length;
        if (!t.changed)
            continue;
        if (t.record != detail::none)
            detail::place_record(s, in, t);
        else if (!detail::movable(s, t))
            detail::place_fixed(s, in, t);
    }
    std::vector<std::size_t> containers; // those with a changed item that may move
    for (const target &t : s.targets)
        if (t.changed && t.why == put_problem::none && detail::movable(s, t))
            containers.push_back(t.lists[0]);
    std::sort(containers.begin(), containers.end());
    containers.erase(std::unique(containers.begin(), containers.end()), containers.end());
    for (std::size_t ci : containers)
        detail::place_in_container(s, in, ci);

    // Step 3: the results, from the targets.
    for (put_result &r : report.pictures) {
        if (r.why != put_problem::none)
            continue;
        const target &t = s.targets[s.target_of[static_cast<std::size_t>(r.number)]];
        r.shared_with = detail::others(t, r.number);
        if (t.conflict) {
            r.why = put_problem::shared_differ;
            r.reason = "shares its stored bytes with picture " +
                       detail::numbers_text(r.shared_with) +
                       ", and they were not given the same new picture";
            continue;
        }
        r.needed = t.needed;
        r.available = t.available;
        r.what = !t.changed                       ? put_result::change::unchanged
                 : !detail::is_compressed(t.kind) ? put_result::change::overwritten
                 : t.moved                        ? put_result::change::moved
                                                  : put_result::change::reencoded;
        if (!t.changed)
            r.palette_entries_changed = 0;
        if (t.why != put_problem::none) {
            r.why = t.why;
            r.reason = t.reason;
        }
    }
    if (!report.ok())
        return status::not_put;

    // Step 4: the new archive, read back before it is handed out.
    out.assign(archive.begin(), archive.end());
    s.written.clear();
    for (const target &t : s.targets)
        if (t.changed || t.moved || t.shrunk) // unchanged items laid anew go with their bytes
            detail::write_target(s, t, out);
    std::sort(s.written.begin(), s.written.end(),
              [](const detail::stretch &a, const detail::stretch &b) { return a.begin < b.begin; });
    s.written_reach.clear();
    for (const detail::stretch &w : s.written)
        s.written_reach.push_back(
            std::max(w.end, s.written_reach.empty() ? 0 : s.written_reach.back()));
    detail::archive_view new_in{out.data(), out.size()};
    if (!detail::check_new_archive(s, in, new_in)) {
        out.clear();
        if (!report.pictures.empty()) {
            report.pictures.front().why = put_problem::check_failed;
            report.pictures.front().reason =
                "did not read back as intended from the new archive (a fault of the editor)";
        }
        return status::not_put;
    }
    return status::ok;
}

const char *change_name(put_result::change c) noexcept {
    switch (c) {
    case put_result::change::unchanged:
        return "unchanged";
    case put_result::change::overwritten:
        return "overwritten";
    case put_result::change::reencoded:
        return "re-encoded";
    case put_result::change::moved:
        break;
    }
    return "moved";
}

} // namespace ar2bmp
