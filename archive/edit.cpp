// The archive editor: puts new pictures into a copy of an archive, every record where it was.
#include "ar2bmp/edit.h"

namespace ar2bmp {

struct archive_editor::state {};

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

status archive_editor::put(std::span<const std::uint8_t> archive,
                           std::span<const replacement> replacements,
                           std::vector<std::uint8_t> &out, put_report &report) {
    out.clear();
    report.pictures.clear();
    if (archive.size() > archive_capacity)
        return status::too_large;
    for (const replacement &r : replacements) {
        put_result result;
        result.number = r.number;
        result.why = put_result::problem::unknown_number;
        result.reason = "cannot be put yet";
        report.pictures.push_back(result);
    }
    return report.pictures.empty() ? status::ok : status::not_put;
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
