// The targets of a put: every stored picture is a "target", the bytes one or more running
// numbers read. A 16-bit picture or raw frame is its record's pixels; a compressed picture is
// the item or record at an offset, which several container entries (and a stand-alone
// record) may share. Each replacement is checked and converted for its target here.
#include "archive/edit_state.h"

#include <algorithm>

namespace ar2bmp::detail {

// Groups the picture numbers by the stored bytes they read, then settles on one converted content
// for each group. find_targets works from s.old_layout, which must be filled before it, and leaves
// the compressed targets sorted by offset from s.first_compressed on, the order compressed_in
// searches. convert_all comes after it, since it goes from number to target through s.target_of.
// It reads a stored picture when a replacement first needs it, and leaves its outcome in the
// report and in the targets' flags.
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

void find_targets(editor_state &s, const archive_view &in) {
    const layout &lay = s.old_layout;
    // Numbers index both target_of and lay.pictures, so the pictures must stand in number order
    // from 0 without gaps.
    s.target_of.assign(lay.pictures.size(), none);
    // Targets are reused from the last put, buffers and all.
    std::size_t count = 0;
    // Growing s.targets may move its elements, so a reference from an earlier call must not be
    // used after the next one.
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
        // Taken before next_target, which raises count.
        s.target_of[static_cast<std::size_t>(p.number)] = count;
        target &t = next_target();
        t.offset = p.offset;
        t.kind = p.kind;
        t.numbers.push_back(p.number);
        t.record = p.record;
    }
    // Pairs sort by offset, then number: (64, 5), (32, 7), (64, 2) become (32, 7), (64, 2), (64,
    // 5), which gives one target for 7 and one for 2 and 5.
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
    // Drops targets left from a put with more of them; compressed_in and write_archive run to the
    // end of the vector and would take them for current ones.
    s.targets.resize(count);
    for (target &t : s.targets) {
        std::sort(t.numbers.begin(), t.numbers.end());
        std::uint64_t length = is_compressed(t.kind)
                                   ? blocks_of(in, t.offset).length()
                                   : lay.pictures[static_cast<std::size_t>(t.numbers[0])].length;
        // Where size_t has 32 bits, a longer length becomes the largest value instead of wrapping
        // to a small one.
        t.length = static_cast<std::size_t>(
            std::min<std::uint64_t>(length, std::numeric_limits<std::size_t>::max()));
    }
}

std::size_t record_holding(const layout &lay, std::size_t pos) {
    // Finds the first record starting after pos, so the one before it is the only candidate. With
    // records [0, 100) and [100, 250), position 100 gives index 1 and position 250 gives none.
    auto it = std::upper_bound(lay.records.begin(), lay.records.end(), pos,
                               [](std::size_t p, const record_span &r) { return p < r.start; });
    if (it == lay.records.begin())
        return none;
    --it;
    return pos < it->next ? static_cast<std::size_t>(it - lay.records.begin()) : none;
}

// Both ends are found by binary search, end being exclusive. With compressed offsets 40, 80 and
// 120 at indices 3 to 5, the range 80 to 120 gives [4, 5); where nothing lies in the range, both
// indices are equal.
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

void convert_all(editor_state &s, const archive_view &in, std::span<const replacement> replacements,
                 put_report &report) {
    std::vector<const replacement *> order;
    for (const replacement &r : replacements)
        order.push_back(&r);
    // Stable, so replacements for the same number keep the order they were given in and the first
    // one sets the content.
    std::stable_sort(order.begin(), order.end(), [](const replacement *a, const replacement *b) {
        return a->number < b->number;
    });
    stored_content content;
    for (const replacement *r : order) {
        // Equal numbers are neighbours after the sort, so comparing with the last result is enough
        // to give each number a single result.
        bool repeated = !report.pictures.empty() && report.pictures.back().number == r->number;
        if (!repeated)
            report.pictures.emplace_back();
        put_result &result = report.pictures.back();
        result.number = r->number;
        // Gathered before the checks below, so a replacement that is skipped or refused still
        // counts here.
        result.pixels_cut = std::max(result.pixels_cut, r->pixels_cut);
        result.transparency_ignored = result.transparency_ignored || r->transparency;
        if (result.why != status::ok)
            continue;
        if (r->number < 0 || static_cast<std::size_t>(r->number) >= s.target_of.size()) {
            result.why = status::unknown_number;
            result.reason = "is not in the archive, which has " +
                            std::to_string(s.target_of.size()) + " pictures";
            continue;
        }
        target &t = s.targets[s.target_of[static_cast<std::size_t>(r->number)]];
        result.kind = s.old_layout.pictures[static_cast<std::size_t>(r->number)].kind;
        result.offset = t.offset;
        // Numbers sharing a target share this read, and a refusal found by it is reported for each
        // of them given a replacement.
        if (!t.read) {
            read_stored(s.reader(in), s.old_layout.pictures[static_cast<std::size_t>(r->number)],
                        t.stored);
            t.read = true;
        }
        if (t.stored.image.refusal != nullptr) {
            result.why = status::stored_refused;
            result.reason =
                std::string("cannot be read from the archive: ") + t.stored.image.refusal;
            continue;
        }
        std::string problem = picture_problem(r->image);
        if (!problem.empty()) {
            result.why = status::bad_picture;
            result.reason = "gets a new picture with " + problem;
            continue;
        }
        // A failed conversion leaves t.given and t.content alone, so it cannot conflict with what
        // the target's other numbers are given.
        if (!convert_picture(t.stored.image.view(), t.stored.palette, r->image, r->map_colours,
                             s.lowest, content, result))
            continue;
        if (!t.given) {
            // The first content converted for a target is the one later ones are compared with. If
            // pictures 3 and 7 share bytes and get different content, the target is in conflict,
            // and report_results later gives both shared_differ; if 3 itself is given twice with
            // different content, only its own result fails here. Equal content is accepted in both
            // cases.
            t.given = true;
            t.content = content;
        } else if (!(t.content == content)) {
            if (repeated) {
                result.why = status::repeated_number;
                result.reason = "was given twice, with different pictures";
            } else {
                t.conflict = true;
            }
        }
        result.palette_entries_changed = content.palette_entries_changed;
    }
}

} // namespace ar2bmp::detail
