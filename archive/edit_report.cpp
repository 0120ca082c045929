// The results of a put, one per number given, from the targets.
#include "archive/edit_state.h"

namespace ar2bmp::detail {

// Turns what the put decided for each target into one result per number, with wording to show for
// a problem. report_results needs the targets converted and placed first, and fills in only
// results still marked ok, so the first problem found for a number stands. numbers_text and others
// let it name the pictures that share bytes.
std::string numbers_text(const std::vector<int> &numbers) {
    constexpr std::size_t shown = 8;
    std::string text;
    for (std::size_t i = 0; i < numbers.size() && i < shown; ++i)
        text += (i == 0 ? "" : ", ") + std::to_string(numbers[i]);
    // Ten numbers give the first eight and then " and 2 more"; exactly eight add nothing.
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

void report_results(const editor_state &s, put_report &report) {
    for (put_result &r : report.pictures) {
        if (r.why != status::ok)
            continue;
        // A number outside the archive already carries unknown_number and was skipped above, so
        // this lookup stays in range.
        const target &t = s.targets[s.target_of[static_cast<std::size_t>(r.number)]];
        r.shared_with = others(t, r.number);
        if (t.conflict) {
            r.why = status::shared_differ;
            r.reason = "shares its stored bytes with picture " + numbers_text(r.shared_with) +
                       ", and they were not given the same new picture";
            continue;
        }
        r.needed = t.needed;
        r.available = t.available;
        const picture_blocks &blocks = t.changed ? t.built : t.stored.blocks;
        if (is_compressed(t.kind)) {
            r.palette_block = blocks.palette;
            r.pixel_block = blocks.pixels;
        }
        r.what = !t.changed               ? put_result::change::unchanged
                 : !is_compressed(t.kind) ? put_result::change::overwritten
                 : t.moved                ? put_result::change::moved
                                          : put_result::change::reencoded;
        // convert_all set this count before it was settled whether the target changes.
        if (!t.changed)
            r.palette_entries_changed = 0;
        // Comes last, so a refused target still reports its needed and available bytes.
        if (t.why != status::ok) {
            r.why = t.why;
            r.reason = t.reason;
        }
    }
}

} // namespace ar2bmp::detail

namespace ar2bmp {

// A report without pictures counts as ok.
bool put_report::ok() const noexcept {
    for (const put_result &r : pictures)
        if (r.why != status::ok)
            return false;
    return true;
}

const char *change_name(put_result::change c) noexcept {
    switch (c) {
    case put_result::change::unchanged:
        return "unchanged";
    case put_result::change::overwritten:
        return "overwritten";
    case put_result::change::reencoded:
        return "re-encoded";
    // Leaves the switch, so a value outside the enumeration gets a string too.
    case put_result::change::moved:
        break;
    }
    return "moved";
}

} // namespace ar2bmp
