// Micro-benchmarks: the block decoder on three shapes of stream, the 15-bit widening, and
// both bitmap writers. Each checks its output once before it is timed.
#include "archive/archive.h"
#include "bitmap/bitmap.h"
#include "common/state.h"
#include "tests/fixture.h"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace {

void allocate_once() {
    static bool done = false;
    if (done)
        return;
    archive_buffer = static_cast<unsigned char *>(std::malloc(archive_buffer_size));
    pixel_buffer = static_cast<unsigned char *>(std::malloc(pixel_buffer_size));
    decode_buffer = static_cast<unsigned char *>(std::malloc(decode_buffer_size));
    std::filesystem::path dir = std::filesystem::temp_directory_path() / "ar2bmp-bench";
    std::filesystem::create_directories(dir);
    program_dir = dir.string() + "/";
    done = true;
}

constexpr std::size_t content_size = 900000;

bytes literal_content() {
    return test_bytes(content_size, 1);
}

// Runs of one to four bytes, 8 to 250 long.
bytes run_content() {
    bytes lengths = test_bytes(content_size / 8, 2);
    bytes values = test_bytes(content_size / 2, 3);
    bytes out;
    for (std::size_t i = 0; out.size() < content_size; ++i) {
        std::size_t period = 1 + i % 4;
        std::size_t length = 8 + lengths[i % lengths.size()] % 240;
        for (std::size_t k = 0; k < length; ++k)
            out.push_back(values[(4 * i + k % period) % values.size()]);
    }
    out.resize(content_size);
    return out;
}

// Rows of 320 bytes that repeat the row above, shifted by -1, 0 or +1, or an earlier
// stretch, with overlapping short-distance copies in between.
bytes copy_content() {
    bytes out = test_bytes(640, 4);
    bytes choice = test_bytes(content_size / 16, 5);
    for (std::size_t i = 0; out.size() < content_size; ++i) {
        unsigned c = choice[i % choice.size()];
        std::size_t length = 16 + c % 200;
        std::size_t distance = c % 4 == 0   ? 320
                               : c % 4 == 1 ? 321
                               : c % 4 == 2 ? 319
                                            : 4 + c % 9; // overlapping
        for (std::size_t k = 0; k < length; ++k)
            out.push_back(out[out.size() - distance]);
    }
    out.resize(content_size);
    return out;
}

void load_block(const bytes &block) {
    std::memcpy(archive_buffer, block.data(), block.size());
    archive_length = block.size();
}

void decode(benchmark::State &state, bytes content, encoder_options options) {
    allocate_once();
    load_block(compressed_block(content, 320, 0, 0, options));
    std::int32_t consumed = 0;
    std::size_t produced = decode_block(0, consumed);
    if (produced != 12 + content.size() ||
        std::memcmp(decode_buffer + 12, content.data(), content.size()) != 0)
        throw std::runtime_error("decode_block does not reproduce the content");
    for (auto _ : state) {
        benchmark::DoNotOptimize(decode_block(0, consumed));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * content.size()));
}

void BM_decode_literals(benchmark::State &state) {
    decode(state, literal_content(), {false, false});
}
void BM_decode_runs(benchmark::State &state) {
    decode(state, run_content(), {true, false});
}
void BM_decode_copies(benchmark::State &state) {
    decode(state, copy_content(), {false, true});
}

void BM_widen(benchmark::State &state) {
    allocate_once();
    colours15 colours = test_colours(640 * 480, 6);
    std::memcpy(pixel_buffer, colours.data(), 2 * colours.size()); // little-endian host
    widen_pixels_in_place(colours.size());
    for (std::size_t k = 0; k < colours.size(); k += 997) {
        unsigned char expected[3];
        widen_colour(colours[k], expected);
        if (std::memcmp(pixel_buffer + 3 * k, expected, 3) != 0)
            throw std::runtime_error("widening differs");
    }
    for (auto _ : state) {
        widen_pixels_in_place(colours.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * colours.size() * 3));
}

void BM_write_rgb_bitmap(benchmark::State &state) {
    allocate_once();
    colours15 colours = test_colours(640 * 480, 7);
    image_width = 640;
    image_height = 480;
    std::memcpy(pixel_buffer, colours.data(), 2 * colours.size());
    write_rgb_bitmap("BENCH", 0);
    if (read_file(program_dir + "BENCH00.BMP") != rgb_bitmap(640, 480, colours))
        throw std::runtime_error("24-bit bitmap differs");
    for (auto _ : state)
        write_rgb_bitmap("BENCH", 0); // widens the widened bytes again: the same work
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * (54 + 640 * 480 * 3)));
}

void indexed(benchmark::State &state, int colours) {
    allocate_once();
    colours15 palette = test_colours(256, 8);
    std::memcpy(palette_store, palette.data(), sizeof palette_store);
    bytes indices = test_bytes(640 * 480, 9);
    image_width = colours == 16 ? 1280 : 640;
    image_height = 480;
    std::memcpy(pixel_buffer, indices.data(), indices.size());
    write_indexed_bitmap("BENCH", 1, colours);
    if (read_file(program_dir + "BENCH01.BMP") !=
        indexed_bitmap(static_cast<unsigned>(image_width), 480, static_cast<unsigned>(colours),
                       palette, indices))
        throw std::runtime_error("indexed bitmap differs");
    for (auto _ : state)
        write_indexed_bitmap("BENCH", 1, colours);
    state.SetBytesProcessed(
        static_cast<std::int64_t>(state.iterations() * (54 + 4 * colours + 640 * 480)));
}

void BM_write_indexed_bitmap_256(benchmark::State &state) {
    indexed(state, 256);
}
void BM_write_indexed_bitmap_16(benchmark::State &state) {
    indexed(state, 16);
}

BENCHMARK(BM_decode_literals);
BENCHMARK(BM_decode_runs);
BENCHMARK(BM_decode_copies);
BENCHMARK(BM_widen);
BENCHMARK(BM_write_rgb_bitmap);
BENCHMARK(BM_write_indexed_bitmap_256);
BENCHMARK(BM_write_indexed_bitmap_16);

} // namespace

BENCHMARK_MAIN();
