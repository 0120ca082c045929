// The new archive read back before it is handed out: its walk must find the same records at
// the same offsets with the same kinds, and every picture whose bytes were written must
// decode to what it must now hold (a picture decodes from its own bytes only, so the others
// are as they were). Its blocks are first passed over as a decoder without bounds of its own
// decodes them, every operation to the end of the stream: each must stay within the decode
// buffer and end where its header says. Then this library's decoder, which cuts a block off
// at the buffer's end, cuts nothing, and the picture it reads is the one every reader reads.
#include "archive/edit_state.h"

#include <algorithm>

namespace ar2bmp::detail {

namespace {

bool same_picture(const owned_picture &a, const owned_picture &b) {
    return a.width == b.width && a.height == b.height && a.bits == b.bits &&
           (a.refusal == nullptr) == (b.refusal == nullptr) && a.pixels == b.pixels &&
           a.palette == b.palette;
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

// Whether both blocks of the compressed picture at start are sound: well formed, within the
// decode buffer when decoded whole, and (complete) yielding every byte picture p reads, so
// that no reader takes a byte the block did not write.
bool sound_blocks(const archive_view &in, std::size_t start, const owned_picture &p,
                  bool complete) {
    block_extent palette = scan_block(in, start + picture_header_size);
    block_extent pixels = scan_block(in, start + picture_header_size + palette.length());
    for (const block_extent &e : {palette, pixels})
        if (!e.well_formed || e.expanded > decode_capacity)
            return false;
    return !complete || (palette.expanded >= block_header_size + 2 * p.palette.size() &&
                         pixels.expanded >= block_header_size + p.pixels.size());
}

} // namespace

// A picture whose bytes the put did not touch decodes as before, every other one is decoded.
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
        if (is_compressed(t.kind) && !sound_blocks(new_in, offset, s.check_new.image, t.changed))
            return false;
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

} // namespace ar2bmp::detail
