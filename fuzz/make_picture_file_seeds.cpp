// Writes the picture file fuzzer's seeds: make_picture_file_seeds DIRECTORY. The sample
// archive's pictures as the program writes them, BMP and PNG (all but the large raw frame),
// so that mutations reach the editor with pictures of the right sizes; and a few small BMPs
// of the forms the program does not write: run-length coded, bit fields, top-down.
#include "ar2bmp/ar2bmp.h"
#include "tests/fixture.h"
#include "tests/keep_pictures.h"

#include <cstdio>
#include <exception>
#include <string>

namespace {

// A 4 x 3 bitmap: file header, 40-byte info header, then extra (masks or colour table) and
// pixels as given.
bytes small_bmp(int height, unsigned bits, unsigned compression, std::uint32_t colours,
                const bytes &extra, const bytes &pixels) {
    bytes out = {'B', 'M'};
    append_u32(out, static_cast<std::uint32_t>(54 + extra.size() + pixels.size()));
    append_u32(out, 0);
    append_u32(out, static_cast<std::uint32_t>(54 + extra.size()));
    append_u32(out, 40);
    append_u32(out, 4);
    append_u32(out, static_cast<std::uint32_t>(height));
    append_u16(out, 1);
    append_u16(out, bits);
    append_u32(out, compression);
    append_u32(out, static_cast<std::uint32_t>(pixels.size()));
    append_u32(out, 0);
    append_u32(out, 0);
    append_u32(out, colours);
    append_u32(out, 0);
    append(out, extra);
    append(out, pixels);
    return out;
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_picture_file_seeds DIRECTORY\n");
        return 2;
    }
    std::string dir = std::string(argv[1]) + "/";
    try {
        ar2bmp::extractor ex;
        keep_pictures sink;
        ex.extract(sample_archive(), sink);
        ar2bmp::encoder enc;
        for (const ar2bmp::owned_picture &p : sink.pictures) {
            if (p.kind == ar2bmp::picture_kind::raw_frame)
                continue;
            for (bool png : {false, true}) {
                bytes file;
                ar2bmp::memory_sink out(file);
                if (png)
                    enc.write_png(p.view(), out);
                else
                    enc.write_bmp(p.view(), out);
                write_file(dir + std::to_string(p.number) + (png ? ".png" : ".bmp"), file);
            }
        }
        bytes table = {0, 0, 0, 0, 0xFF, 0, 0, 0, 0, 0xFF, 0, 0, 0, 0, 0xFF, 0};
        write_file(dir + "rle8.bmp", small_bmp(3, 8, 1, 4, table, {2, 1, 2, 3, 0, 0, 0, 2, 1, 0,
                                                                   0, 4, 1, 2, 3, 0, 0, 0, 0, 1}));
        write_file(
            dir + "rle4.bmp",
            small_bmp(3, 4, 2, 4, table, {4, 0x12, 0, 0, 0, 2, 1, 1, 0, 4, 0x31, 0x20, 0, 1}));
        bytes masks;
        for (std::uint32_t m : {0xF800u, 0x07E0u, 0x001Fu})
            append_u32(masks, m);
        write_file(dir + "565.bmp", small_bmp(-3, 16, 3, 0, masks, test_bytes(24, 1)));
    } catch (const std::exception &e) {
        std::fprintf(stderr, "make_picture_file_seeds: %s\n", e.what());
        return 1;
    }
    return 0;
}
