// Writes the fuzzer's seed corpus: make_seeds DIRECTORY. Every record kind, every operation,
// stored and compressed blocks, containers, kept small so that mutations run fast. Each seed
// is written twice, with the fuzzer's first byte for an archive in memory (0) and for one read
// from a stream (1).
#include "tests/fixture.h"

#include <cstdio>
#include <exception>
#include <string>

namespace {

// Needs w and h above 0, because the first index is overwritten below and an empty vector has
// none. A seed divisible by 3 passes 256 to test_bytes, the others 8.
bytes picture(unsigned w, unsigned h, unsigned depth, bool stored_palette, bool stored_pixels,
              std::uint32_t seed) {
    colours15 palette = test_colours(256, seed);
    // A stored block must not begin with the compressed marker, so the first palette entry and the
    // first index are set to fixed values.
    palette[0] = 0x0101;
    bytes indices = test_bytes(2 * std::size_t{w} * h, seed, seed % 3 ? 8 : 256);
    indices[0] = 0x01;
    return picture_of(depth, palette, indices, w, h, stored_palette, stored_pixels);
}

// Set by main before the first write_seed, with the closing slash that the plain concatenation of
// file names relies on.
std::string seed_dir;

void write_seed(const std::string &name, const bytes &archive) {
    for (std::uint8_t mode : {0, 1}) {
        // The braces make one element holding the mode; parentheses would make that many zero
        // bytes.
        bytes input = {mode};
        append(input, archive);
        write_file(seed_dir + name + (mode ? "-file" : "-memory"), input);
    }
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_seeds DIRECTORY\n");
        return 2;
    }
    seed_dir = std::string(argv[1]) + "/";
    // A failure ends the run with status 1, but seeds written before it stay in the directory.
    try {
        bytes every_operation = {0x41, 0x42, 0x43, 0x44, 0xD7, 0x00, 0xD2, 0x55, 0x01, 0xD0, 0xD7,
                                 0xD3, 1,    2,    0,    0xD4, 1,    2,    3,    0,    0xD6, 1,
                                 2,    3,    4,    0,    0xD8, 1,    0xE2, 0,    0xE3, 0,    0,
                                 0xE6, 0,    0,    0,    0xD1, 0xD5, 0xE4, 0xE5};
        // The palette block is stored and empty; only the pixel block carries the operation
        // stream.
        write_seed(
            "operations",
            archive_of({compressed_picture(4, stored_block({}),
                                           compressed_block_of_stream(every_operation, 4, 4, 4))}));
        write_seed("sixteen-bit", archive_of({sixteen_bit_record(3, 2, test_colours(6, 1)),
                                              sixteen_bit_record(0, 0, {})}));
        write_seed("pictures",
                   archive_of({picture(8, 6, 4, false, false, 2), picture(5, 4, 8, true, false, 3),
                               picture(4, 4, 4, false, true, 4)}));
        write_seed("container", archive_of({container_of({picture(6, 3, 8, false, false, 5),
                                                          {0x42, 0x43},
                                                          picture(3, 3, 4, true, true, 6)}),
                                            sixteen_bit_record(2, 2, test_colours(4, 7))}));
        // Written without archive_of, unlike the other seeds, so the record itself is the whole
        // archive.
        write_seed("raw-frame", raw_frame_record(test_colours(320 * 224, 8)));
        write_seed("sample", sample_archive());
    } catch (const std::exception &e) {
        std::fprintf(stderr, "make_seeds: %s\n", e.what());
        return 1;
    }
    return 0;
}
