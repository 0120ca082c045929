// Writes the block encoder fuzzer's seeds: make_encode_seeds DIRECTORY. Each seed is three
// stride bytes, a 20-byte header template and content shaped like what the encoder meets:
// picture rows that repeat the row above shifted by a byte, runs, short periods, repeats
// far back, and noise; with the strides the fixed-distance copies care about.
#include "tests/fixture.h"

#include <cstdio>
#include <exception>
#include <string>

namespace {

bytes rows(std::size_t w, std::size_t h, std::uint32_t seed) {
    bytes out = test_bytes(w, seed, 16);
    bytes noise = test_bytes(w * h, seed + 1);
    for (std::size_t y = 1; y < h; ++y)
        for (std::size_t x = 0; x < w; ++x) {
            std::size_t from = (y - 1) * w + (x + y % 3 < w ? x + y % 3 : x);
            out.push_back(noise[y * w + x] < 10 ? noise[y * w + x] : out[from - (y % 3 == 2)]);
        }
    return out;
}

bytes periodic(std::size_t period, std::size_t total, std::uint32_t seed) {
    bytes pattern = test_bytes(period, seed);
    bytes out;
    for (std::size_t i = 0; i < total; ++i)
        out.push_back(pattern[i % period]);
    return out;
}

bytes seed_input(std::uint32_t stride, const bytes &content) {
    bytes out;
    append_u24(out, stride);
    append(out, block_header(0, 7, 9));
    out.insert(out.end(), {0x43, 0x11, 0, 0, 0, 0, 0, 0x22});
    append(out, content);
    return out;
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_encode_seeds DIRECTORY\n");
        return 2;
    }
    std::string dir = std::string(argv[1]) + "/";
    try {
        bytes far = test_bytes(3000, 5);
        append(far, bytes(60000, 0));
        append(far, test_bytes(3000, 5));
        write_file(dir + "rows-32", seed_input(32, rows(32, 40, 1)));
        write_file(dir + "rows-320", seed_input(320, rows(320, 30, 2)));
        write_file(dir + "rows-2", seed_input(2, rows(2, 300, 3)));
        write_file(dir + "stride-0", seed_input(0, test_bytes(2000, 4, 3)));
        write_file(dir + "stride-1", seed_input(1, test_bytes(2000, 6, 2)));
        write_file(dir + "stride-65535", seed_input(65535, rows(65535, 1, 7)));
        write_file(dir + "stride-70000", seed_input(70000, rows(1000, 20, 8)));
        write_file(dir + "far", seed_input(320, far));
        for (std::size_t period = 1; period <= 5; ++period)
            write_file(dir + "period-" + std::to_string(period),
                       seed_input(16, periodic(period, 1500, static_cast<std::uint32_t>(period))));
        write_file(dir + "opcodes", seed_input(4, {0xD0, 0xD2, 0xD3, 0xD4, 0xD6, 0xD7, 0xD8, 0xE2,
                                                   0xE3, 0xE6, 0xD7, 0xD7, 0xD7, 0xD7, 0xD7}));
    } catch (const std::exception &e) {
        std::fprintf(stderr, "make_encode_seeds: %s\n", e.what());
        return 1;
    }
    return 0;
}
