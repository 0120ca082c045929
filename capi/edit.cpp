// The C interface's editor: new pictures gathered as picture files (read from a file's bytes,
// or made from the caller's pixels by the file readers' own cut to 15 bits), put by the
// library's archive editor into a copy of the handle's archive, with its report kept for the
// caller to read.
#include "capi/handles.h"
#include "input/readers.h"

#include <cstring>

// Carries one editing session from call to call. The ar2bmp_edit_file, _rgba and _indices calls
// each check their arguments and go through add, which appends a number and its picture;
// ar2bmp_edit_put pairs them up and runs the editor over the archive's bytes; the result calls
// then read out, report and missing. Each put starts again from the archive's bytes, not from the
// last out, and keeps the gathered pictures, so puts do not build on one another. Pointers handed
// to the caller lead into the session and last until the next put, clear or close.
struct ar2bmp_edit {
    // Borrowed, not owned: put reads its bytes, so the archive must outlive the session, and
    // reopening it changes what the next put edits.
    const ar2bmp_archive *archive;
    ar2bmp::archive_editor editor;
    // numbers[i] belongs to pictures[i]; put walks both by one index, so they must keep the same
    // length.
    std::vector<int> numbers;
    std::vector<std::unique_ptr<ar2bmp::picture_file>> pictures; // one for each number given
    bool put = false; // the last put succeeded: out is the new archive
    std::vector<std::uint8_t> out;
    ar2bmp::put_report report;
    // The report's missing colours in the C layout, and where each result's start.
    std::vector<ar2bmp_pixel_colour> missing;
    // Offsets into missing, one for each of the report's results; missing can move in memory while
    // it grows, which pointers would not survive.
    std::vector<std::size_t> missing_at;
    std::string message;
};

namespace ar2bmp::capi {
namespace {

// The C change values are the C++ enumeration's own, which fill_result relies on.
template <class C, class E> constexpr bool same_value(C c, E e) {
    return static_cast<int>(c) == static_cast<int>(e);
}
using change = put_result::change;
// ar2bmp_change_name casts the other way on the strength of the same equality; values that drift
// apart stop the build here.
static_assert(same_value(AR2BMP_CHANGE_UNCHANGED, change::unchanged) &&
              same_value(AR2BMP_CHANGE_OVERWRITTEN, change::overwritten) &&
              same_value(AR2BMP_CHANGE_REENCODED, change::reencoded) &&
              same_value(AR2BMP_CHANGE_MOVED, change::moved));

// A put result's why (a library status) as the C problem.
ar2bmp_problem problem_of(status why) {
    struct problem_pair {
        ar2bmp_problem c;
        status code;
    };
    // A status the editor newly gives to a result needs a row here, or the caller sees it as
    // AR2BMP_PROBLEM_CHECK_FAILED.
    static constexpr problem_pair problems[] = {
        {AR2BMP_PROBLEM_NONE, status::ok},
        {AR2BMP_PROBLEM_UNKNOWN_NUMBER, status::unknown_number},
        {AR2BMP_PROBLEM_REPEATED_NUMBER, status::repeated_number},
        {AR2BMP_PROBLEM_STORED_REFUSED, status::stored_refused},
        {AR2BMP_PROBLEM_BAD_PICTURE, status::bad_picture},
        {AR2BMP_PROBLEM_SIZE_MISMATCH, status::size_mismatch},
        {AR2BMP_PROBLEM_NOT_IN_PALETTE, status::not_in_palette},
        {AR2BMP_PROBLEM_DOES_NOT_FIT, status::does_not_fit},
        {AR2BMP_PROBLEM_SHARED_DIFFER, status::shared_differ},
        {AR2BMP_PROBLEM_SHARED_OVERLAP, status::shared_overlap},
        {AR2BMP_PROBLEM_CHECK_FAILED, status::check_failed},
    };
    for (const problem_pair &p : problems)
        if (p.code == why)
            return p.c;
    return AR2BMP_PROBLEM_CHECK_FAILED; // the editor gives no other status to a result
}

// Whether a caller's picture of width x height pixels, rows stride apart and at least
// pixel_bytes long, can be read: a size an archive's picture can have.
bool caller_picture_ok(std::uint32_t width, std::uint32_t height, const void *pixels,
                       std::size_t stride, std::size_t pixel_bytes) {
    // Multiplied in 64 bits: 65536 x 65536 would wrap to 0 in 32 bits and pass.
    if (std::uint64_t{width} * height > picture_file_pixels)
        return false;
    // A picture without pixels is never read, so its pointer may be null and its stride anything.
    // Otherwise a row must hold its pixels: 100 pixels of 4 bytes need a stride of at least 400.
    return (width == 0 || height == 0) || (pixels != nullptr && stride >= pixel_bytes * width);
}

// Adds a new picture for number: made by make from a fresh picture file, which returns a
// library status; a failure's message is kept for ar2bmp_edit_message.
template <class make_type> ar2bmp_status add(ar2bmp_edit *edit, int number, make_type &&make) {
    // The number is not checked here: an unknown or repeated one is taken, and put reports it as
    // that result's problem.
    if (edit == nullptr)
        return AR2BMP_INVALID_ARGUMENT;
    edit->message.clear();
    return guarded([&] {
        auto file = std::make_unique<picture_file>();
        status s = make(*file);
        // The failed file is dropped with its pointer, so the session keeps the pictures it had.
        if (s != status::ok) {
            edit->message = message(s, *file);
            return c_status(s);
        }
        // Room for the number is made first, so that once the picture is in, pushing the number
        // cannot throw and leave pictures one longer than numbers.
        edit->numbers.reserve(edit->numbers.size() + 1);
        edit->pictures.push_back(std::move(file));
        edit->numbers.push_back(number);
        return AR2BMP_OK;
    });
}

// A colour of red, green, blue and alpha bytes, cut as a file's is.
std::uint16_t colour_of_rgba(const std::uint8_t *c, picture_file &file, bool &cut) {
    // Alpha is not stored; one value other than 255 marks the whole file. For an index picture
    // this holds even for a palette entry no pixel uses.
    if (c[3] != 255)
        file.transparency = true;
    return detail::colour_of(c[0], c[1], c[2], cut);
}

void take_rgba(picture_file &file, std::uint32_t width, std::uint32_t height,
               const std::uint8_t *rgba, std::size_t stride) {
    detail::start_picture(file, width, height, 24);
    std::uint8_t *out = file.image.pixels.data();
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x) {
            // Fresh for each pixel, so pixels_cut counts pixels: one that loses bits in all three
            // components counts once.
            bool cut = false;
            std::uint16_t colour = colour_of_rgba(rgba + y * stride + 4 * x, file, cut);
            if (cut)
                ++file.pixels_cut;
            *out++ = static_cast<std::uint8_t>(colour & 0xFF);
            *out++ = static_cast<std::uint8_t>(colour >> 8);
        }
}

// Indices past the palette stay as they are: the editor refuses the picture for them.
void take_indices(picture_file &file, std::uint32_t width, std::uint32_t height,
                  const std::uint8_t *indices, std::size_t stride, const std::uint8_t *palette,
                  int entries) {
    detail::start_picture(file, width, height, 8);
    // One flag for each value an index byte can have; entries must not pass 256, which
    // ar2bmp_edit_indices checks.
    bool entry_cut[256] = {};
    for (int i = 0; i < entries; ++i)
        file.image.palette.push_back(colour_of_rgba(palette + 4 * i, file, entry_cut[i]));
    std::uint8_t *out = file.image.pixels.data();
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x) {
            std::uint8_t index = indices[y * stride + x];
            // The cut happens once per palette entry but is counted per pixel: a cut entry used by
            // 10 pixels adds 10, an unused one nothing.
            if (index < entries && entry_cut[index])
                ++file.pixels_cut;
            *out++ = index;
        }
}

// The missing colours of every result of the report, in the C layout.
void convert_missing(ar2bmp_edit &edit) {
    edit.missing.clear();
    edit.missing_at.clear();
    // Results with 2, 0 and 3 missing colours start at 0, 2 and 2 in a list of 5; an empty result
    // still gets its start, which keeps missing_at in step with the report.
    for (const put_result &r : edit.report.pictures) {
        edit.missing_at.push_back(edit.missing.size());
        for (const put_result::pixel_colour &m : r.missing_colours)
            edit.missing.push_back({m.x, m.y, m.colour});
    }
}

// Copies no text or list: reason, shared_with and missing point into the session. The size member
// is left to the caller.
void fill_result(const put_result &r, const ar2bmp_pixel_colour *missing, ar2bmp_put_result &out) {
    out.number = r.number;
    out.kind = static_cast<ar2bmp_kind>(r.kind);
    out.offset = r.offset;
    out.change = static_cast<ar2bmp_change>(r.what);
    out.problem = problem_of(r.why);
    out.reason = r.reason.c_str();
    out.needed = r.needed;
    out.available = r.available;
    out.palette_block = r.palette_block;
    out.pixel_block = r.pixel_block;
    out.pixels_cut = r.pixels_cut;
    out.transparency_ignored = r.transparency_ignored ? 1 : 0;
    out.palette_entries_changed = r.palette_entries_changed;
    out.shared_with = r.shared_with.empty() ? nullptr : r.shared_with.data();
    out.shared_count = r.shared_with.size();
    out.stored_width = r.stored_width;
    out.stored_height = r.stored_height;
    out.new_width = r.new_width;
    out.new_height = r.new_height;
    out.x = r.x;
    out.y = r.y;
    out.colour = r.colour;
    out.pixels_not_in_palette = r.pixels_not_in_palette;
    out.colours_not_in_palette = r.colours_not_in_palette;
    out.missing = r.missing_colours.empty() ? nullptr : missing;
    out.missing_count = r.missing_colours.size();
    out.pixels_mapped = r.pixels_mapped;
    out.largest_distance = r.largest_distance;
}

} // namespace
} // namespace ar2bmp::capi

using namespace ar2bmp::capi;

extern "C" {

ar2bmp_status ar2bmp_edit_open(const ar2bmp_archive *archive, ar2bmp_edit **edit) {
    // The handle is set to null before the other checks, so a caller that ignores the status finds
    // null after any later failure.
    if (edit == nullptr)
        return AR2BMP_INVALID_ARGUMENT;
    *edit = nullptr;
    if (archive == nullptr)
        return AR2BMP_INVALID_ARGUMENT;
    // The initialisers follow the order of the members; a member inserted among them needs its own
    // at the same place.
    return guarded([&] {
        *edit = new ar2bmp_edit{archive, {}, {}, {}, false, {}, {}, {}, {}, {}};
        return AR2BMP_OK;
    });
}

void ar2bmp_edit_close(ar2bmp_edit *edit) {
    delete edit;
}

// Empty after a success. The text is replaced by the next add or put, so a caller that needs it
// longer must copy it.
const char *ar2bmp_edit_message(const ar2bmp_edit *edit) {
    return edit == nullptr ? "" : edit->message.c_str();
}

ar2bmp_status ar2bmp_edit_file(ar2bmp_edit *edit, int number, const void *data, size_t size) {
    if (data == nullptr && size > 0)
        return AR2BMP_INVALID_ARGUMENT;
    return add(edit, number, [&](ar2bmp::picture_file &file) {
        std::span<const std::uint8_t> bytes(static_cast<const std::uint8_t *>(data), size);
        return ar2bmp::read_picture_file(bytes, file);
    });
}

ar2bmp_status ar2bmp_edit_rgba(ar2bmp_edit *edit, int number, uint32_t width, uint32_t height,
                               const void *rgba, size_t stride) {
    if (!caller_picture_ok(width, height, rgba, stride, 4))
        return AR2BMP_INVALID_ARGUMENT;
    // The pixels are copied into the picture file before the call returns, so the caller may then
    // free its buffer.
    return add(edit, number, [&](ar2bmp::picture_file &file) {
        take_rgba(file, width, height, static_cast<const std::uint8_t *>(rgba), stride);
        return ar2bmp::status::ok;
    });
}

ar2bmp_status ar2bmp_edit_indices(ar2bmp_edit *edit, int number, uint32_t width, uint32_t height,
                                  const void *indices, size_t stride, const void *palette,
                                  int palette_entries) {
    if (!caller_picture_ok(width, height, indices, stride, 1) || palette == nullptr ||
        palette_entries < 1 || palette_entries > 256)
        return AR2BMP_INVALID_ARGUMENT;
    return add(edit, number, [&](ar2bmp::picture_file &file) {
        take_indices(file, width, height, static_cast<const std::uint8_t *>(indices), stride,
                     static_cast<const std::uint8_t *>(palette), palette_entries);
        return ar2bmp::status::ok;
    });
}

void ar2bmp_edit_clear(ar2bmp_edit *edit) {
    if (edit == nullptr)
        return;
    // The archive and the editor stay, so the session can take pictures for a new put at once.
    edit->numbers.clear();
    edit->pictures.clear();
    edit->put = false;
    edit->out.clear();
    edit->report.pictures.clear();
    edit->missing.clear();
    edit->missing_at.clear();
    edit->message.clear();
}

ar2bmp_status ar2bmp_edit_put(ar2bmp_edit *edit, unsigned flags) {
    // An unknown flag is refused before anything is reset, so the last put's results remain
    // readable.
    if (edit == nullptr || (flags & ~unsigned{AR2BMP_PUT_MAP_COLOURS}) != 0)
        return AR2BMP_INVALID_ARGUMENT;
    edit->put = false;
    edit->message.clear();
    ar2bmp_status s = guarded([&] {
        std::vector<ar2bmp::replacement> replacements;
        replacements.reserve(edit->numbers.size());
        for (std::size_t i = 0; i < edit->numbers.size(); ++i) {
            replacements.emplace_back(edit->numbers[i], *edit->pictures[i]);
            replacements.back().map_colours = (flags & AR2BMP_PUT_MAP_COLOURS) != 0;
        }
        ar2bmp::status s =
            edit->editor.put(edit->archive->bytes, replacements, edit->out, edit->report);
        // Done for a failed put too, since its report tells which pictures were refused and why.
        // It comes before put is set, so running out of memory here leaves no archive to hand out.
        convert_missing(*edit);
        edit->put = s == ar2bmp::status::ok;
        if (!edit->put)
            edit->message = ar2bmp::status_text(s);
        return c_status(s);
    });
    // The throw may have come with the report filled but missing_at still short;
    // ar2bmp_edit_result indexes both alike, so they are emptied together.
    if (s == AR2BMP_OUT_OF_MEMORY) { // no result half made
        edit->report.pictures.clear();
        edit->missing.clear();
        edit->missing_at.clear();
    }
    return s;
}

ar2bmp_status ar2bmp_edit_archive(const ar2bmp_edit *edit, const unsigned char **data,
                                  size_t *size) {
    if (data == nullptr || size == nullptr)
        return AR2BMP_INVALID_ARGUMENT;
    *data = nullptr;
    *size = 0;
    // Without a successful put, out may hold anything the editor left, so it is not given out.
    if (edit == nullptr || !edit->put)
        return AR2BMP_INVALID_ARGUMENT;
    *data = edit->out.data();
    *size = edit->out.size();
    return AR2BMP_OK;
}

const char *ar2bmp_change_name(ar2bmp_change change) {
    // A C caller can pass any integer; a value that is no known change falls through to "unknown".
    switch (change) {
    case AR2BMP_CHANGE_UNCHANGED:
    case AR2BMP_CHANGE_OVERWRITTEN:
    case AR2BMP_CHANGE_REENCODED:
    case AR2BMP_CHANGE_MOVED:
        return ar2bmp::change_name(static_cast<ar2bmp::put_result::change>(change));
    case AR2BMP_CHANGE_MAX_ENUM:
        break;
    }
    return "unknown";
}

// Counts the results of a failed put as well, so that each problem can be read.
size_t ar2bmp_edit_results(const ar2bmp_edit *edit) {
    return edit == nullptr ? 0 : edit->report.pictures.size();
}

ar2bmp_status ar2bmp_edit_result(const ar2bmp_edit *edit, size_t index, ar2bmp_put_result *result) {
    // The caller sets size before the call, and it must at least cover the size member itself.
    if (edit == nullptr || result == nullptr || result->size < sizeof result->size ||
        index >= edit->report.pictures.size())
        return AR2BMP_INVALID_ARGUMENT;
    ar2bmp_put_result full{};
    full.size = result->size;
    fill_result(edit->report.pictures[index], edit->missing.data() + edit->missing_at[index], full);
    // Copies no more than the caller's structure holds: a caller built with a shorter layout gets
    // the leading members, and one with a longer layout keeps its extra bytes untouched. full.size
    // was set to the caller's value, so the copy does not change it.
    std::memcpy(result, &full, result->size < sizeof full ? result->size : sizeof full);
    return AR2BMP_OK;
}

} // extern "C"
