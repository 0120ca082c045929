// The new archive: a copy of the old one with every changed target written into it, and the
// offset table entries of moved items; every stretch written is noted for the check.
#include "archive/edit_state.h"

#include <algorithm>
#include <cassert>

namespace ar2bmp::detail {

namespace {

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

} // namespace

void write_archive(editor_state &s, const archive_view &in, std::vector<std::uint8_t> &out) {
    out.assign(in.data, in.data + in.length);
    s.written.clear();
    for (const target &t : s.targets)
        if (t.changed || t.moved || t.shrunk) // unchanged items laid anew go with their bytes
            write_target(s, t, out);
    std::sort(s.written.begin(), s.written.end(),
              [](const stretch &a, const stretch &b) { return a.begin < b.begin; });
    s.written_reach.clear();
    for (const stretch &w : s.written)
        s.written_reach.push_back(
            std::max(w.end, s.written_reach.empty() ? 0 : s.written_reach.back()));
}

} // namespace ar2bmp::detail
