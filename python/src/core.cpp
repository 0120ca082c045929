// The Python binding of the library (module ar2bmp._core).
//
// An archive is kept as the immutable bytes object it was read into. Opening walks it once and
// keeps every picture's fields and palette. The pixels of 16-bit pictures and raw frames are
// read in place from the archive's bytes. Those of compressed pictures are copied during that
// walk, or, for an archive opened lazily (the Pillow plugin's), decoded when a conversion
// first needs them, one group at a time, and kept. A group is a record that is not a
// container together with the container items that follow it before the next such record: a
// walk started at that record's offset (a multiple of 2048, so every later record falls where
// it fell in the whole walk) delivers exactly the group.
//
// Every walk and conversion but the smallest lets go of the GIL while it works. Each thread has
// one extractor and one encoder, made at its first use and kept for every later call, so that
// nothing of their 4.7 MB and 4.5 MB is allocated per call.
#include "ar2bmp/ar2bmp.h"
#include "ar2bmp/edit.h"
#include "archive/walk.h"
#include "driver/host.h"
#include "driver/program.h"
#include "driver/put_lock.h"

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#ifndef AR2BMP_VERSION
#define AR2BMP_VERSION "0"
#endif

namespace py = pybind11;

namespace {

constexpr std::size_t not_in_place = static_cast<std::size_t>(-1);

ar2bmp::extractor &thread_extractor() {
    thread_local std::unique_ptr<ar2bmp::extractor> extractor;
    if (!extractor)
        extractor = std::make_unique<ar2bmp::extractor>();
    return *extractor;
}

ar2bmp::encoder &thread_encoder() {
    thread_local std::unique_ptr<ar2bmp::encoder> encoder;
    if (!encoder)
        encoder = std::make_unique<ar2bmp::encoder>();
    return *encoder;
}

// One picture of an archive: its fields (spans empty), its palette and, once known, where its
// pixels are.
struct entry {
    ar2bmp::picture fields;
    std::vector<std::uint16_t> palette;
    std::size_t in_place = not_in_place; // offset of its pixels in the archive's bytes
    std::vector<std::uint8_t> pixels;    // its pixels when not in place, once decoded
    std::size_t group = 0;
};

struct group {
    std::size_t start = 0; // offset where a walk delivers the group's pictures first
    std::size_t first = 0; // index of its first picture
    std::size_t count = 0;
    bool decoded = false; // the pixels of all its pictures are in place or in entry::pixels
};

class held_archive {
  public:
    py::object owner; // the bytes object that holds data (none for a detached picture)
    const std::uint8_t *data = nullptr;
    std::size_t size = 0;
    std::vector<entry> entries;
    std::vector<group> groups;
    std::mutex decoding; // guards group::decoded and the entries' pixels while they are made

    std::span<const std::uint8_t> bytes() const { return {data, size}; }
};

// Takes every picture's fields and palette; the pixels of 24-bit pictures are in the archive
// (or, for the last record of an archive cut short, copied now).
class structure_sink final : public ar2bmp::picture_sink {
  public:
    structure_sink(held_archive &archive, bool keep_pixels)
        : archive_(archive), keep_pixels_(keep_pixels) {}

    bool deliver(const ar2bmp::picture &p) override {
        entry e;
        e.fields = p;
        e.fields.pixels = {};
        e.fields.palette = {};
        e.palette.assign(p.palette.begin(), p.palette.end());
        if (p.kind != ar2bmp::picture_kind::container_item || archive_.groups.empty())
            archive_.groups.push_back(
                {p.kind == ar2bmp::picture_kind::container_item ? 0 : p.offset,
                 archive_.entries.size(), 0, false});
        group &g = archive_.groups.back();
        e.group = archive_.groups.size() - 1;
        ++g.count;
        const std::uint8_t *begin = archive_.data, *end = archive_.data + archive_.size;
        bool in_place = !p.pixels.empty() && p.pixels.data() >= begin && p.pixels.data() < end;
        if (p.refusal == nullptr && p.bits == 24 && in_place)
            e.in_place = static_cast<std::size_t>(p.pixels.data() - begin);
        else if (p.refusal == nullptr && (p.bits == 24 || keep_pixels_))
            e.pixels.assign(p.pixels.begin(), p.pixels.end());
        archive_.entries.push_back(std::move(e));
        return true;
    }

  private:
    held_archive &archive_;
    bool keep_pixels_;
};

// Copies the pixels of one group's compressed pictures; stops after its last picture.
class group_sink final : public ar2bmp::picture_sink {
  public:
    group_sink(held_archive &archive, const group &g) : archive_(archive), group_(g) {}

    bool deliver(const ar2bmp::picture &p) override {
        auto index = group_.first + static_cast<std::size_t>(p.number);
        entry &e = archive_.entries.at(index);
        if (e.fields.offset != group_.start + p.offset || e.fields.bits != p.bits)
            throw std::logic_error("a group's walk met another picture than the first walk");
        if (p.refusal == nullptr && e.in_place == not_in_place && e.pixels.empty())
            e.pixels.assign(p.pixels.begin(), p.pixels.end());
        return static_cast<std::size_t>(p.number) + 1 < group_.count;
    }

  private:
    held_archive &archive_;
    const group &group_;
};

// Called without the GIL.
void decode_group(held_archive &archive, std::size_t index) {
    std::lock_guard<std::mutex> lock(archive.decoding);
    group &g = archive.groups[index];
    if (g.decoded)
        return;
    group_sink sink(archive, g);
    thread_extractor().extract(archive.bytes().subspan(g.start), sink);
    g.decoded = true;
}

// The picture with its spans, its pixels decoded first where needed. Called without the GIL.
ar2bmp::picture picture_at(held_archive &archive, std::size_t index) {
    entry &e = archive.entries[index];
    ar2bmp::picture p = e.fields;
    if (p.refusal != nullptr)
        return p;
    if (p.bits != 24)
        decode_group(archive, e.group);
    if (e.in_place != not_in_place)
        p.pixels = {archive.data + e.in_place, 2 * std::size_t{p.width} * p.height};
    else
        p.pixels = e.pixels;
    p.palette = e.palette;
    return p;
}

std::size_t checked_index(const held_archive &archive, std::ptrdiff_t index) {
    if (index < 0 || static_cast<std::size_t>(index) >= archive.entries.size())
        throw py::index_error("picture index out of range");
    return static_cast<std::size_t>(index);
}

const ar2bmp::picture &fields_of(const held_archive &archive, std::size_t index) {
    const ar2bmp::picture &p = archive.entries[index].fields;
    if (p.refusal != nullptr)
        throw py::value_error(p.refusal);
    return p;
}

// A bytes object of size bytes, filled by fill(data) without the GIL.
// Whether a conversion of picture i into size bytes is worth letting go of the GIL: handing it
// over and taking it back costs more than a small picture's work, once its pixels are there.
constexpr std::size_t small_work = 16384; // bytes of output
bool long_work(held_archive &archive, std::size_t i, std::size_t size) {
    if (size >= small_work)
        return true;
    // Not waiting with the GIL held: a group being decoded is long work.
    std::unique_lock<std::mutex> lock(archive.decoding, std::try_to_lock);
    return !lock.owns_lock() || !archive.groups[archive.entries[i].group].decoded;
}

// A bytes object of size bytes, filled by fill(data), without the GIL where that pays.
template <typename F> py::bytes filled_bytes(std::size_t size, bool unlock, F fill) {
    PyObject *object = PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(size));
    if (object == nullptr)
        throw py::error_already_set();
    auto out = py::reinterpret_steal<py::bytes>(object);
    auto *data = reinterpret_cast<std::uint8_t *>(PyBytes_AS_STRING(object));
    if (unlock) {
        py::gil_scoped_release unlocked;
        fill(data);
    } else {
        fill(data);
    }
    return out;
}

// Writes into a buffer of exactly the expected size.
class span_sink final : public ar2bmp::byte_sink {
  public:
    span_sink(std::uint8_t *data, std::size_t size) : pos_(data), end_(data + size) {}
    bool write(const std::uint8_t *data, std::size_t size) override {
        if (size > static_cast<std::size_t>(end_ - pos_))
            return false;
        std::memcpy(pos_, data, size);
        pos_ += size;
        return true;
    }
    bool full() const { return pos_ == end_; }

  private:
    std::uint8_t *pos_;
    std::uint8_t *end_;
};

// The picture's rows, row_bytes each, made by row_of(picture, row, span).
template <typename F>
py::bytes rows(held_archive &archive, std::size_t i, std::size_t row_bytes, F row_of) {
    std::size_t size = row_bytes * archive.entries[i].fields.height;
    return filled_bytes(size, long_work(archive, i, size), [&](std::uint8_t *out) {
        ar2bmp::picture p = picture_at(archive, i);
        for (std::uint32_t y = 0; y < p.height; ++y)
            row_of(p, y, std::span<std::uint8_t>(out + y * row_bytes, row_bytes));
    });
}

py::bytes rgb(held_archive &archive, std::ptrdiff_t index) {
    std::size_t i = checked_index(archive, index);
    return rows(archive, i, 3 * std::size_t{fields_of(archive, i).width}, ar2bmp::rgb_row);
}

// Pillow's own layout of an RGB image: 4 bytes a pixel, red, green, blue and a fourth byte of
// 255, so that Pillow can use the bytes as they are. Each row is widened by the library's
// rgb_row, then spread to 4 bytes a pixel.
py::bytes rgbx(held_archive &archive, std::ptrdiff_t index) {
    std::size_t i = checked_index(archive, index);
    const ar2bmp::picture &f = fields_of(archive, i);
    if (f.bits != 24)
        throw py::value_error("only a 24-bit picture has RGB pixels of its own");
    std::size_t count = std::size_t{f.width} * f.height;
    return filled_bytes(4 * count, long_work(archive, i, 4 * count), [&](std::uint8_t *out) {
        ar2bmp::picture p = picture_at(archive, i);
        std::vector<std::uint8_t> row(3 * std::size_t{p.width} + 1);
        for (std::uint32_t y = 0; y < p.height; ++y) {
            ar2bmp::rgb_row(p, y, row);
            std::uint8_t *to = out + 4 * std::size_t{p.width} * y;
            // Four bytes at a time from the row (the buffer has one to spare at its end), the
            // fourth, the next pixel's red, replaced by 255.
            for (std::size_t x = 0; x < p.width; ++x) {
                std::uint32_t pixel;
                std::memcpy(&pixel, row.data() + 3 * x, 4);
                pixel = (pixel & 0x00FFFFFF) | 0xFF000000;
                std::memcpy(to + 4 * x, &pixel, 4);
            }
        }
    });
}

py::bytes indices(held_archive &archive, std::ptrdiff_t index) {
    std::size_t i = checked_index(archive, index);
    const ar2bmp::picture &f = fields_of(archive, i);
    if (f.bits == 24)
        throw py::value_error("a 24-bit picture has no palette indices");
    return rows(archive, i, f.width, ar2bmp::index_row);
}

py::bytes palette_rgb(held_archive &archive, std::ptrdiff_t index) {
    std::size_t i = checked_index(archive, index);
    ar2bmp::picture p = archive.entries[i].fields;
    p.palette = archive.entries[i].palette;
    return filled_bytes(3 * p.palette.size(), false, [&](std::uint8_t *out) {
        ar2bmp::palette_rgb(p, std::span<std::uint8_t>(out, 3 * p.palette.size()));
    });
}

py::bytes bmp(held_archive &archive, std::ptrdiff_t index) {
    std::size_t i = checked_index(archive, index);
    std::uint64_t size = ar2bmp::bmp_size(fields_of(archive, i));
    ar2bmp::status s = ar2bmp::status::ok;
    auto length = static_cast<std::size_t>(size);
    py::bytes out = filled_bytes(length, long_work(archive, i, length), [&](std::uint8_t *data) {
        span_sink sink(data, static_cast<std::size_t>(size));
        s = thread_encoder().write_bmp(picture_at(archive, i), sink);
        if (s == ar2bmp::status::ok && !sink.full())
            s = ar2bmp::status::write_failed;
    });
    if (s != ar2bmp::status::ok)
        throw py::value_error(ar2bmp::status_text(s));
    return out;
}

py::bytes png(held_archive &archive, std::ptrdiff_t index) {
    std::size_t i = checked_index(archive, index);
    fields_of(archive, i);
    thread_local std::vector<std::uint8_t> out; // keeps its capacity from picture to picture
    ar2bmp::status s;
    {
        py::gil_scoped_release unlocked;
        out.clear();
        ar2bmp::memory_sink sink(out);
        s = thread_encoder().write_png(picture_at(archive, i), sink);
    }
    if (s != ar2bmp::status::ok)
        throw py::value_error(ar2bmp::status_text(s));
    return py::bytes(reinterpret_cast<const char *>(out.data()), out.size());
}

// The pixels in the archive's layout, for pickling.
py::bytes stored_pixels(held_archive &archive, std::ptrdiff_t index) {
    std::size_t i = checked_index(archive, index);
    std::size_t size = 0;
    {
        py::gil_scoped_release unlocked;
        size = picture_at(archive, i).pixels.size();
    }
    ar2bmp::picture p = picture_at(archive, i); // decoded already: no walk, no wait
    return py::bytes(reinterpret_cast<const char *>(p.pixels.data()), size);
}

py::bytes stored_palette(const held_archive &archive, std::ptrdiff_t index) {
    const entry &e = archive.entries[checked_index(archive, index)];
    return py::bytes(reinterpret_cast<const char *>(e.palette.data()), 2 * e.palette.size());
}

// number, offset, kind, width, height, bits, used, room, refusal.
using fields_tuple = std::tuple<int, std::size_t, std::string, std::uint32_t, std::uint32_t, int,
                                std::size_t, std::size_t, std::optional<std::string>>;

fields_tuple fields(const held_archive &archive, std::ptrdiff_t index) {
    const ar2bmp::picture &p = archive.entries[checked_index(archive, index)].fields;
    std::optional<std::string> refusal;
    if (p.refusal != nullptr)
        refusal = p.refusal;
    return {p.number, p.offset, ar2bmp::kind_name(p.kind), p.width, p.height, p.bits, p.used,
            p.room,   refusal};
}

std::shared_ptr<held_archive> walk(py::bytes data, bool lazy) {
    auto archive = std::make_shared<held_archive>();
    archive->owner = data;
    archive->data = reinterpret_cast<const std::uint8_t *>(PyBytes_AS_STRING(data.ptr()));
    archive->size = static_cast<std::size_t>(PyBytes_GET_SIZE(data.ptr()));
    if (archive->size > ar2bmp::archive_capacity)
        throw py::value_error(ar2bmp::status_text(ar2bmp::status::too_large));
    {
        py::gil_scoped_release unlocked;
        structure_sink sink(*archive, !lazy);
        thread_extractor().extract(archive->bytes(), sink);
    }
    if (!lazy)
        for (group &g : archive->groups)
            g.decoded = true;
    return archive;
}

// The refusal texts the walk gives, which live as long as the program; a detached picture's
// refusal must be one of them.
const char *known_refusal(const std::string &text) {
    static const char *const known[] = {ar2bmp::detail::sixteen_bit_refusal,
                                        ar2bmp::detail::compressed_refusal};
    for (const char *k : known)
        if (text == k)
            return k;
    throw py::value_error("unknown refusal: " + text);
}

ar2bmp::picture_kind kind_of(const std::string &name) {
    for (auto k : {ar2bmp::picture_kind::container_item, ar2bmp::picture_kind::compressed,
                   ar2bmp::picture_kind::sixteen_bit, ar2bmp::picture_kind::raw_frame})
        if (name == ar2bmp::kind_name(k))
            return k;
    throw py::value_error("unknown picture kind: " + name);
}

// One picture on its own, as pickled: checked once, here, by the encoder's own check, and for
// pixels and palette of exactly the picture's size.
std::shared_ptr<held_archive> detached(const fields_tuple &f, py::bytes pixels, py::bytes palette) {
    auto archive = std::make_shared<held_archive>();
    entry e;
    ar2bmp::picture &p = e.fields;
    p.number = std::get<0>(f);
    p.offset = std::get<1>(f);
    p.kind = kind_of(std::get<2>(f));
    p.width = std::get<3>(f);
    p.height = std::get<4>(f);
    p.bits = std::get<5>(f);
    p.used = std::get<6>(f);
    p.room = std::get<7>(f);
    if (std::get<8>(f))
        p.refusal = known_refusal(*std::get<8>(f));
    std::string pixel_bytes = pixels, palette_bytes = palette;
    e.pixels.assign(pixel_bytes.begin(), pixel_bytes.end());
    e.palette.resize(palette_bytes.size() / 2);
    std::memcpy(e.palette.data(), palette_bytes.data(), 2 * e.palette.size());
    ar2bmp::picture view = p;
    view.pixels = e.pixels;
    view.palette = e.palette;
    ar2bmp::status s = ar2bmp::check_picture(view, ar2bmp::file_format::bmp);
    if (p.refusal != nullptr) {
        if (!pixel_bytes.empty() || !palette_bytes.empty())
            throw py::value_error("a refused picture has no pixels and no palette");
    } else if (s != ar2bmp::status::ok) {
        throw py::value_error(ar2bmp::status_text(s));
    } else if (pixel_bytes.size() != p.row_bytes() * p.height || palette_bytes.size() % 2 != 0 ||
               (p.bits == 24 && !palette_bytes.empty())) {
        throw py::value_error("the pixels or the palette do not fit the picture's size");
    }
    archive->entries.push_back(std::move(e));
    archive->groups.push_back({0, 0, 1, true});
    return archive;
}

// --- Putting pictures back ----------------------------------------------------------------
//
// One new picture as the Python side hands it over: number, width, height, bits (24, or 8 for
// indices), pixels in the archive's layout (15-bit colours, 2 bytes each, little-endian; or one
// index a pixel), its palette as 15-bit colours, how many pixels lost low bits in the cut, and
// whether colours its stored palette lacks take the nearest entry.
using new_picture =
    std::tuple<int, std::uint32_t, std::uint32_t, int, py::bytes, py::bytes, std::size_t, bool>;
// For each number given: the number, what changes ("unchanged", "overwritten", ...) and why it
// cannot go in ("" when it can).
using put_line = std::tuple<int, std::string, std::string>;

ar2bmp::archive_editor &thread_editor() {
    thread_local std::unique_ptr<ar2bmp::archive_editor> editor;
    if (!editor)
        editor = std::make_unique<ar2bmp::archive_editor>();
    return *editor;
}

// The new archive's bytes, or None when any picture cannot go in, with a line per number.
std::tuple<py::object, std::vector<put_line>> put(py::bytes data,
                                                  const std::vector<new_picture> &pictures) {
    std::string archive = data;
    std::vector<std::vector<std::uint8_t>> pixels;
    std::vector<std::vector<std::uint16_t>> palettes;
    for (const new_picture &n : pictures) {
        std::string p = std::get<4>(n), c = std::get<5>(n);
        if (c.size() % 2 != 0 || c.size() > 2 * 256)
            throw py::value_error("a palette holds at most 256 colours of 2 bytes");
        pixels.emplace_back(p.begin(), p.end());
        palettes.emplace_back(c.size() / 2);
        std::memcpy(palettes.back().data(), c.data(), c.size());
    }
    std::vector<ar2bmp::replacement> replacements(pictures.size());
    for (std::size_t i = 0; i < pictures.size(); ++i) {
        ar2bmp::replacement &r = replacements[i];
        r.number = std::get<0>(pictures[i]);
        r.image.width = std::get<1>(pictures[i]);
        r.image.height = std::get<2>(pictures[i]);
        r.image.bits = std::get<3>(pictures[i]);
        r.image.pixels = pixels[i];
        r.image.palette = palettes[i];
        r.pixels_cut = std::get<6>(pictures[i]);
        r.map_colours = std::get<7>(pictures[i]);
    }
    std::vector<std::uint8_t> out;
    ar2bmp::put_report report;
    ar2bmp::status s;
    {
        py::gil_scoped_release unlocked;
        auto bytes =
            std::span(reinterpret_cast<const std::uint8_t *>(archive.data()), archive.size());
        s = thread_editor().put(bytes, replacements, out, report);
    }
    if (s == ar2bmp::status::too_large)
        throw py::value_error(ar2bmp::status_text(s));
    std::vector<put_line> lines;
    for (const ar2bmp::put_result &r : report.pictures) {
        std::string reason = r.why == ar2bmp::status::ok ? "" : ar2bmp::message(r.why, r);
        if (r.why == ar2bmp::status::not_in_palette)
            reason += "; replace(..., map_colours=True) gives each the nearest palette colour, "
                      "or reduce the picture to its palette's colours";
        lines.emplace_back(r.number, ar2bmp::change_name(r.what), reason);
    }
    if (s != ar2bmp::status::ok)
        return {py::none(), lines};
    return {py::bytes(reinterpret_cast<const char *>(out.data()), out.size()), lines};
}

// --- Writing an archive back -------------------------------------------------------------
//
// As the program's --put writes it, by its own code: under the put's lock, into a new file
// renamed over the target, and, given read, only while the target still holds those bytes.
// Returns None and the notes (what a killed put left, removed), or the message of why nothing
// was written: "busy" when another put holds the lock, "changed" when the file is no longer
// the one read, "failed" for anything else.
std::tuple<py::object, std::string, std::vector<std::pair<std::string, std::string>>>
replace_file(py::bytes target_bytes, py::bytes data, std::optional<py::bytes> read) {
    std::string target = target_bytes, content = data;
    std::optional<std::vector<std::uint8_t>> read_bytes;
    if (read) {
        std::string r = *read;
        read_bytes.emplace(r.begin(), r.end());
    }
    std::vector<put_note> notes;
    std::string problem;
    replace_outcome outcome;
    {
        py::gil_scoped_release unlocked;
        outcome = replace_under_lock(
            target, read_bytes ? &*read_bytes : nullptr,
            std::span(reinterpret_cast<const std::uint8_t *>(content.data()), content.size()),
            notes, problem);
    }
    std::vector<std::pair<std::string, std::string>> said;
    for (const put_note &n : notes)
        said.emplace_back(n.what, n.text);
    const char *kind = outcome == replace_outcome::busy      ? "busy"
                       : outcome == replace_outcome::changed ? "changed"
                                                             : "failed";
    if (outcome == replace_outcome::done)
        return {py::none(), "", said};
    return {py::str(kind), problem, said};
}

// python -m ar2bmp: the program itself on the arguments (bytes, as the file system holds them),
// argument 0 first; returns its exit status. It takes the process as the program does (its
// signal handlers, its standard streams), so it is for a process that runs nothing else.
int run(const std::vector<py::bytes> &arguments) {
    std::vector<std::string> texts(arguments.begin(), arguments.end());
    py::gil_scoped_release unlocked;
    host_start();
    return run_program(texts);
}

} // namespace

PYBIND11_MODULE(_core, m) {
    m.doc() = "The C++ core of ar2bmp: archive walk, decoder and encoders.";
    m.attr("__version__") = AR2BMP_VERSION;
    m.attr("archive_capacity") = ar2bmp::archive_capacity;
    m.attr("pixel_capacity") = ar2bmp::pixel_capacity;
    py::class_<held_archive, std::shared_ptr<held_archive>>(m, "Archive")
        .def(py::init(&walk), py::arg("data"), py::arg("lazy") = false)
        .def_static("detached", &detached, py::arg("fields"), py::arg("pixels"), py::arg("palette"))
        .def("__len__", [](const held_archive &a) { return a.entries.size(); })
        .def_property_readonly(
            "data",
            [](const held_archive &a) -> py::object { return a.owner ? a.owner : py::none(); })
        .def("fields", &fields)
        .def("rgb", &rgb)
        .def("rgbx", &rgbx)
        .def("indices", &indices)
        .def("palette_rgb", &palette_rgb)
        .def("bmp", &bmp)
        .def("png", &png)
        .def("stored_pixels", &stored_pixels)
        .def("stored_palette", &stored_palette);
    m.def("put", &put, py::arg("data"), py::arg("pictures"));
    m.def("run_program", &run, py::arg("arguments"));
    m.def("replace_file", &replace_file, py::arg("target"), py::arg("data"), py::arg("read"));
    m.def("picture_name", [](py::bytes base, int number, const std::string &extension) {
        return py::bytes(ar2bmp::picture_name(std::string(base), number, extension));
    });
    m.def("base_name", [](py::bytes file_name) {
        std::string name = file_name;
        return py::bytes(std::string(ar2bmp::base_name(name)));
    });
}
