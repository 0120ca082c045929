// The archive editor: puts new pictures into a copy of an archive, every record where it was.
//
// A put finds the targets (the stored bytes each number reads), checks every replacement
// first, lays out the changed targets, and only then writes; the new archive is walked again,
// and every picture whose bytes were written is decoded and compared with what it must now
// hold. The steps are in the files that archive/edit_state.h lists.
#include "archive/edit_state.h"

#include <cstdlib>
#include <new>

namespace ar2bmp {
namespace detail {

editor_state::editor_state() {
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

editor_state::~editor_state() {
    std::free(lowest);
    std::free(pixels);
    std::free(decoded);
}

} // namespace detail

struct archive_editor::state : detail::editor_state {};

archive_editor::archive_editor() : state_(new state) {}

archive_editor::~archive_editor() {
    delete state_;
}

status archive_editor::put(std::span<const std::uint8_t> archive,
                           std::span<const replacement> replacements,
                           std::vector<std::uint8_t> &out, put_report &report) {
    out.clear();
    report.pictures.clear();
    if (archive.size() > archive_capacity)
        return status::too_large;
    state &s = *state_;
    detail::archive_view in{archive.data(), archive.size()};
    detail::walk_layout(in, s.old_layout);
    detail::find_targets(s, in);
    detail::convert_all(s, in, replacements, report);
    detail::place_targets(s, in);
    detail::report_results(s, report);
    if (!report.ok())
        return status::not_put;
    detail::write_archive(s, in, out);
    if (!detail::check_new_archive(s, in, {out.data(), out.size()})) {
        out.clear();
        if (!report.pictures.empty()) {
            report.pictures.front().why = status::check_failed;
            report.pictures.front().reason =
                "did not read back as intended from the new archive (a fault of the editor)";
        }
        return status::not_put;
    }
    return status::ok;
}

} // namespace ar2bmp
