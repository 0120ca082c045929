// Writes a benchmark corpus: make_corpus DIRECTORY COUNT. Each archive is about 2.8 MB of
// realistic records: a container of compressed 256- and 16-colour pictures, stand-alone
// compressed pictures, 16-bit pictures and raw frames. Eight distinct archives are made and
// repeated under new names, which keeps the corpus quick to make.
#include "tests/fixture.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

namespace {

// Indices of a picture of w units by h rows: smooth bands, flat areas, repeated rows and a
// little noise, as drawn pictures have.
bytes drawn_indices(unsigned w, unsigned h, std::uint32_t seed) {
    std::size_t row = 2 * std::size_t{w};
    bytes noise = test_bytes(row * 8, seed);
    bytes out;
    for (unsigned y = 0; y < h; ++y) {
        for (std::size_t x = 0; x < row; ++x) {
            unsigned region = static_cast<unsigned>((x / 40 + y / 30 + seed) % 5);
            std::uint8_t v = region == 0   ? static_cast<std::uint8_t>(seed + y / 8)
                             : region == 1 ? static_cast<std::uint8_t>((x + y) / 3)
                             : region == 2 ? noise[(y % 8) * row + x]
                             : region == 3 ? static_cast<std::uint8_t>(x / 6 % 4 * 17)
                                           : static_cast<std::uint8_t>((x * 7 + y * 3) % 13);
            out.push_back(v);
        }
    }
    return out;
}

bytes drawn_picture(unsigned w, unsigned h, bool sixteen, std::uint32_t seed) {
    colours15 palette = test_colours(256, seed);
    palette[0] = 0;
    bytes indices = drawn_indices(w, h, seed);
    return picture_of(sixteen ? 8 : 4, palette, indices, w, h, false, false);
}

colours15 smooth_colours(unsigned w, unsigned h, std::uint32_t seed) {
    colours15 out;
    bytes noise = test_bytes(256, seed);
    for (unsigned y = 0; y < h; ++y)
        for (unsigned x = 0; x < w; ++x)
            out.push_back(static_cast<std::uint16_t>(((x + seed) / 10 % 32) | (y / 8 % 32) << 5 |
                                                     (noise[(x + y) % 256] % 32) << 10));
    out[0] = 0x7FFF; // no record signature
    return out;
}

bytes archive_variant(std::uint32_t seed) {
    std::vector<bytes> items;
    for (unsigned i = 0; i < 10; ++i)
        items.push_back(i % 3 == 2 ? drawn_picture(160, 480, true, seed * 100 + i)
                                   : drawn_picture(160, 240, false, seed * 100 + i));
    items.push_back({0x4E, 0x4F, 0x54, 0x45}); // an item that is not a picture
    std::vector<bytes> records = {container_of(items)};
    for (unsigned i = 0; i < 3; ++i)
        records.push_back(drawn_picture(320, 480, false, seed * 100 + 50 + i));
    for (unsigned i = 0; i < 4; ++i)
        records.push_back(sixteen_bit_record(320, 240, smooth_colours(320, 240, seed + i)));
    bytes archive = archive_of(records);
    while (archive.size() + 143360 <= 2800000)
        append(archive, raw_frame_record(smooth_colours(320, 224, seed + archive.size())));
    return archive;
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: make_corpus DIRECTORY COUNT\n");
        return 2;
    }
    std::string dir = std::string(argv[1]) + "/";
    int count = std::atoi(argv[2]);
    try {
        std::vector<bytes> variants;
        for (std::uint32_t v = 0; v < 8 && static_cast<int>(v) < count; ++v)
            variants.push_back(archive_variant(v + 1));
        for (int i = 0; i < count; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "ARC%04d.ARC", i);
            write_file(dir + name, variants[static_cast<std::size_t>(i) % variants.size()]);
        }
    } catch (const std::exception &e) {
        std::fprintf(stderr, "make_corpus: %s\n", e.what());
        return 1;
    }
    return 0;
}
