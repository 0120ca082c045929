// Writes the archives the Python tests and the PNG tests read: make_fixtures DIRECTORY. Every
// record kind, both colour depths, row padding, pictures of width or height 0, a refused
// picture, and a container with an item that is not a picture.
#include "tests/fixture.h"

#include <cstdio>
#include <exception>
#include <string>

namespace {

bytes palette_picture(unsigned w, unsigned h, bool sixteen, bool stored, std::uint32_t seed) {
    colours15 palette = test_colours(256, seed);
    palette[0] = 0x7FFF; // a stored palette must not start with the compressed marker
    bytes indices = test_bytes(2 * std::size_t{w} * h, seed + 1, seed % 2 ? 256 : 12);
    if (!indices.empty() && indices[0] == 0x43)
        indices[0] = 0x44;
    return picture_of(sixteen ? 8 : 4, palette, indices, w, h, stored, stored);
}

bytes kinds() {
    colours15 frame = test_colours(320 * 224, 5);
    frame[0] = 0x1234; // no record signature
    return archive_of({container_of({palette_picture(7, 5, false, false, 1), {0x4E, 0x4F},
                                     palette_picture(3, 4, true, false, 2)}),
                       palette_picture(9, 6, false, true, 3), palette_picture(5, 3, true, true, 4),
                       sixteen_bit_record(3, 2, test_colours(6, 6)),
                       sixteen_bit_record(6, 5, test_colours(30, 7)),
                       sixteen_bit_record(5, 3, test_colours(15, 8)), raw_frame_record(frame)});
}

bytes edges() {
    return archive_of({sixteen_bit_record(0, 0, {}), sixteen_bit_record(4, 0, {}),
                       palette_picture(0, 3, false, true, 9), sixteen_bit_record(1, 1, {0x7FFF}),
                       // 3 * 640 * 481 bytes do not fit the pixel buffer: refused, numbered.
                       sixteen_bit_record(640, 481, {})});
}

// Larger pictures, where the PNG filters and the deflate have rows to work on.
bytes large() {
    return archive_of({palette_picture(160, 120, false, false, 11),
                       palette_picture(80, 100, true, false, 12),
                       sixteen_bit_record(200, 150, test_colours(200 * 150, 13))});
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_fixtures DIRECTORY\n");
        return 2;
    }
    std::string dir = std::string(argv[1]) + "/";
    try {
        write_file(dir + "SAMPLE.ARC", sample_archive());
        write_file(dir + "KINDS.ARC", kinds());
        write_file(dir + "EDGES.AR2", edges());
        write_file(dir + "LARGE.arc", large());
    } catch (const std::exception &e) {
        std::fprintf(stderr, "make_fixtures: %s\n", e.what());
        return 1;
    }
    return 0;
}
