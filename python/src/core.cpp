// The Python binding of the library: one call walks an archive and copies every picture out
// (the extractor's spans live only while the sink runs), others turn a copied picture into
// RGB bytes, palette indices, bitmap or PNG bytes. Every call that decodes or encodes lets go
// of the GIL while it works.
#include "ar2bmp/ar2bmp.h"

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstring>
#include <string>
#include <vector>

namespace py = pybind11;

namespace {

// A picture held by Python: its fields and copies of its pixels and palette.
struct held_picture {
    int number;
    std::size_t offset;
    ar2bmp::picture_kind kind;
    std::uint32_t width, height;
    int bits;
    std::string refusal; // "" when the picture can be written
    std::string pixels;
    std::vector<std::uint16_t> palette;
};

class copying_sink final : public ar2bmp::picture_sink {
  public:
    bool deliver(const ar2bmp::picture &p) override {
        held_picture h{p.number, p.offset, p.kind, p.width, p.height, p.bits,
                       p.refusal != nullptr ? p.refusal : "",
                       std::string(p.pixels.begin(), p.pixels.end()),
                       std::vector<std::uint16_t>(p.palette.begin(), p.palette.end())};
        pictures.push_back(std::move(h));
        return true;
    }
    std::vector<held_picture> pictures;
};

ar2bmp::picture view_of(const held_picture &h) {
    ar2bmp::picture p;
    p.number = h.number;
    p.offset = h.offset;
    p.kind = h.kind;
    p.width = h.width;
    p.height = h.height;
    p.bits = h.bits;
    p.refusal = h.refusal.empty() ? nullptr : h.refusal.c_str();
    p.pixels = {reinterpret_cast<const std::uint8_t *>(h.pixels.data()), h.pixels.size()};
    p.palette = h.palette;
    return p;
}

// A bytes object of size bytes, filled by fill(data) with the GIL released.
template <typename F> py::bytes make_bytes(std::size_t size, F fill) {
    std::string out(size, '\0');
    {
        py::gil_scoped_release unlocked;
        fill(reinterpret_cast<std::uint8_t *>(out.data()));
    }
    return py::bytes(out);
}

std::vector<held_picture> decode(py::buffer data) {
    py::buffer_info info = data.request();
    if (info.ndim != 1 || info.itemsize != 1)
        throw py::value_error("the archive must be a flat buffer of bytes");
    auto size = static_cast<std::size_t>(info.size);
    if (size > ar2bmp::archive_capacity)
        throw py::value_error(ar2bmp::status_text(ar2bmp::status::too_large));
    std::span<const std::uint8_t> archive(static_cast<const std::uint8_t *>(info.ptr), size);
    copying_sink sink;
    {
        py::gil_scoped_release unlocked;
        ar2bmp::extractor extractor;
        extractor.extract(archive, sink);
    }
    return std::move(sink.pictures);
}

void require_pixels(const held_picture &h) {
    if (!h.refusal.empty())
        throw py::value_error(h.refusal);
}

py::bytes rgb(const held_picture &h) {
    require_pixels(h);
    ar2bmp::picture p = view_of(h);
    std::size_t row = 3 * std::size_t{h.width};
    return make_bytes(row * h.height, [&](std::uint8_t *out) {
        for (std::uint32_t y = 0; y < h.height; ++y)
            ar2bmp::rgb_row(p, y, out + y * row);
    });
}

py::bytes indices(const held_picture &h) {
    require_pixels(h);
    if (h.bits == 24)
        throw py::value_error("a 24-bit picture has no palette indices");
    ar2bmp::picture p = view_of(h);
    return make_bytes(std::size_t{h.width} * h.height, [&](std::uint8_t *out) {
        for (std::uint32_t y = 0; y < h.height; ++y)
            ar2bmp::index_row(p, y, out + std::size_t{y} * h.width);
    });
}

py::bytes palette_rgb(const held_picture &h) {
    ar2bmp::picture p = view_of(h);
    return make_bytes(3 * h.palette.size(), [&](std::uint8_t *out) { ar2bmp::palette_rgb(p, out); });
}

py::bytes encoded(const held_picture &h, bool png) {
    require_pixels(h);
    ar2bmp::picture p = view_of(h);
    std::vector<std::uint8_t> out;
    ar2bmp::status s;
    {
        py::gil_scoped_release unlocked;
        ar2bmp::encoder encoder;
        ar2bmp::memory_sink sink(out);
        s = png ? encoder.write_png(p, sink) : encoder.write_bmp(p, sink);
    }
    if (s != ar2bmp::status::ok)
        throw py::value_error(ar2bmp::status_text(s));
    return py::bytes(reinterpret_cast<const char *>(out.data()), out.size());
}

} // namespace

PYBIND11_MODULE(_core, m) {
    m.doc() = "The C++ core of ar2bmp: archive walk, decoder and encoders.";
    m.attr("archive_capacity") = ar2bmp::archive_capacity;
    py::class_<held_picture>(m, "Picture")
        .def_readonly("number", &held_picture::number)
        .def_readonly("offset", &held_picture::offset)
        .def_property_readonly("kind", [](const held_picture &h) { return ar2bmp::kind_name(h.kind); })
        .def_readonly("width", &held_picture::width)
        .def_readonly("height", &held_picture::height)
        .def_readonly("bits", &held_picture::bits)
        .def_property_readonly("refusal",
                               [](const held_picture &h) -> py::object {
                                   if (h.refusal.empty())
                                       return py::none();
                                   return py::str(h.refusal);
                               })
        .def("rgb", &rgb)
        .def("indices", &indices)
        .def("palette_rgb", &palette_rgb)
        .def("bmp", [](const held_picture &h) { return encoded(h, false); })
        .def("png", [](const held_picture &h) { return encoded(h, true); });
    m.def("decode", &decode, py::arg("data"),
          "Walks an archive held in a bytes-like object; returns its pictures in walk order.");
    m.def("picture_name", [](const std::string &base, int number) {
        return ar2bmp::picture_name(base, number, ".BMP");
    });
    m.def("base_name", [](const std::string &file_name) {
        return std::string(ar2bmp::base_name(file_name));
    });
}
