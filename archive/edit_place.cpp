// Where each changed target goes, or why it cannot change.
//
// Where a compressed target may go:
//   - a stand-alone record (listed by containers or not): from its offset to the next record's
//     start, ending in the same sector, so that the walk goes on at the same offset; a shorter
//     record is padded with bytes no reader reads (edit_blocks.cpp), each block still within
//     the decode buffer when decoded whole;
//   - an item listed by one container only, inside that container's span: in place up to the
//     next item (or the container's end); else into a free stretch of the container, the other
//     movable items laid anew if need be (last with the shorter of their stored and freshly
//     encoded blocks), with the offset table updated;
//   - anything else (listed by several containers, or outside its container): in place, in
//     the bytes it takes now.
// 16-bit pictures and raw frames are overwritten in place, unless a compressed picture reads
// bytes of their record.
#include "archive/edit_state.h"

#include <algorithm>

namespace ar2bmp::detail {

namespace {

// The sizes, and for a compressed picture how many bytes too many and what takes them.
void does_not_fit(target &t) {
    t.why = status::does_not_fit;
    t.reason = "needs " + std::to_string(t.needed) + " bytes, its place has " +
               std::to_string(t.available);
    if (!is_compressed(t.kind) || t.needed <= t.available || t.built.length() != t.needed)
        return;
    t.reason += ", " + std::to_string(t.needed - t.available) + " too many (header " +
                std::to_string(picture_header_size) + ", palette block " +
                std::to_string(t.built.palette) + ", pixel block " +
                std::to_string(t.built.pixels) + ")";
}

// A record shorter than shortest that its blocks cannot be padded to within the decode buffer
// (only a record far longer than the pictures it could hold has such a place).
void cannot_pad(target &t, std::size_t shortest) {
    t.why = status::does_not_fit;
    t.reason = "needs " + std::to_string(t.needed) + " bytes, and its place must be filled to " +
               std::to_string(shortest) +
               " bytes, more padding than its blocks can take within the decode buffer";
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
    if (build_to_fit(s, in, t) != status::ok || t.bytes.size() > t.available) {
        does_not_fit(t);
        return;
    }
    if (!pad_record(s, in, t, shortest)) {
        cannot_pad(t, shortest);
        return;
    }
    if (t.bytes.size() > t.available) { // another picture's bytes lie before the last sector
        does_not_fit(t);
        return;
    }
    t.placed = t.offset;
}

// An item that must stay where it is, in the bytes it takes now.
void place_fixed(editor_state &s, const archive_view &in, target &t) {
    std::size_t holder = record_holding(s.old_layout, t.offset);
    if (holder != none && s.old_layout.records[holder].kind != picture_kind::container_item) {
        t.why = status::shared_overlap;
        t.overlapping.push_back(s.old_layout.records[holder].number);
        t.reason = "has its stored bytes inside the record of picture " +
                   numbers_text(t.overlapping) + ", so it cannot change";
        return;
    }
    t.available = t.length;
    if (build_to_fit(s, in, t) != status::ok || t.bytes.size() > t.available) {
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

// Makes room in a container: every picture item of it is encoded with the shorter of its
// stored and freshly encoded blocks, where a block's content is unchanged. The unchanged
// pictures stay the same; only their bytes may shrink (and then must be written).
void shrink_items(editor_state &s, const archive_view &in, const std::vector<target *> &items) {
    for (target *t : items) {
        if (t->changed) {
            build_compressed(s, in, *t, block_choice::shorter);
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
        t->shrunk = build_compressed(s, in, *t, block_choice::shorter) == status::ok &&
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
        if (!t->changed || t->why != status::ok)
            continue;
        t->available = next_boundary(t->offset) - t->offset;
        if (build_to_fit(s, in, *t) != status::ok) {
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

// Pixels of a 16-bit picture or raw frame that the compressed pictures read too.
void check_raw_overlap(editor_state &s, const archive_view &in, target &t) {
    std::uint64_t end = std::min<std::uint64_t>(in.length, s.old_layout.records[t.record].next);
    auto [first, last] = compressed_in(s, t.offset, end);
    for (std::size_t i = first; i < last; ++i)
        t.overlapping.insert(t.overlapping.end(), s.targets[i].numbers.begin(),
                             s.targets[i].numbers.end());
    if (t.overlapping.empty())
        return;
    t.why = status::shared_overlap;
    t.reason = "holds in its record the stored bytes of picture " + numbers_text(t.overlapping) +
               ", so it cannot change";
}

} // namespace

void place_targets(editor_state &s, const archive_view &in) {
    for (target &t : s.targets) {
        if (!t.given || t.conflict)
            continue;
        t.changed = !(t.content.pixels == t.stored.image.pixels &&
                      (t.stored.image.bits == 24 ||
                       std::equal(t.content.palette, t.content.palette + palette_block_entries,
                                  t.stored.palette)));
        if (!is_compressed(t.kind)) {
            t.needed = t.available = t.kind == picture_kind::raw_frame
                                         ? raw_frame_size
                                         : sixteen_bit_header_size + t.stored.image.pixels.size();
            if (t.changed)
                check_raw_overlap(s, in, t);
            continue;
        }
        t.needed = t.available = t.length;
        if (!t.changed)
            continue;
        if (t.record != none)
            place_record(s, in, t);
        else if (!movable(s, t))
            place_fixed(s, in, t);
    }
    std::vector<std::size_t> containers; // those with a changed item that may move
    for (const target &t : s.targets)
        if (t.changed && t.why == status::ok && movable(s, t))
            containers.push_back(t.lists[0]);
    std::sort(containers.begin(), containers.end());
    containers.erase(std::unique(containers.begin(), containers.end()), containers.end());
    for (std::size_t ci : containers)
        place_in_container(s, in, ci);
}

} // namespace ar2bmp::detail
