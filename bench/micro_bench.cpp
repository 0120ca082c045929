// Micro-benchmarks: the block decoder on three shapes of stream, the block encoder on noise and
// on the runs and copies of the decoder's streams, the bitmap writer (24-bit in memory, where
// the widening is the work, and each depth to a file), the PNG writer, and its row filters
// alone by each way the processor has. Each checks its output once before it is timed.
#include "ar2bmp/ar2bmp.h"
#include "ar2bmp/edit.h"
#include "archive/block_decoder.h"
#include "bitmap/png_filters.h"
#include "tests/fixture.h"

#include <array>
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <stdexcept>

namespace {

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

void decode(benchmark::State &state, bytes content, encoder_options options) {
    static ar2bmp::detail::block_decoder decoder;
    bytes block = compressed_block(content, 320, 0, 0, options);
    ar2bmp::detail::block_decoder::block b = decoder.decode(block, 0);
    if (b.output.size() != 12 + content.size() ||
        std::memcmp(b.output.data() + 12, content.data(), content.size()) != 0)
        throw std::runtime_error("decode_block does not reproduce the content");
    for (auto _ : state) {
        benchmark::DoNotOptimize(decoder.decode(block, 0));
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

// The block encoder, stride 320; the block is decoded and compared once before it is timed.
// ratio: the block's size against the content's.
void encode(benchmark::State &state, const bytes &content) {
    static ar2bmp::block_encoder encoder;
    static ar2bmp::detail::block_decoder decoder;
    const std::array<std::uint8_t, 20> header{};
    bytes block;
    encoder.encode(header, content, 320, block);
    ar2bmp::detail::block_decoder::block b = decoder.decode(block, 0);
    if (b.output.size() != 12 + content.size() ||
        std::memcmp(b.output.data() + 12, content.data(), content.size()) != 0)
        throw std::runtime_error("the encoded block does not decode back");
    for (auto _ : state) {
        encoder.encode(header, content, 320, block);
        benchmark::DoNotOptimize(block.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * content.size()));
    state.counters["ratio"] = static_cast<double>(block.size()) / content.size();
}

// Noise with no repeats (test_bytes repeats after 65536 bytes, within a far copy's reach): the
// worst case, stored in the end.
bytes noise_content() {
    std::mt19937 random(6);
    bytes out(content_size);
    for (std::uint8_t &b : out)
        b = static_cast<std::uint8_t>(random() >> 24);
    return out;
}

void BM_encode_noise(benchmark::State &state) {
    encode(state, noise_content());
}
void BM_encode_runs(benchmark::State &state) {
    encode(state, run_content());
}
void BM_encode_copies(benchmark::State &state) {
    encode(state, copy_content());
}

// Takes the bytes and forgets them: the cost of the encoding alone.
class discarding_sink final : public ar2bmp::byte_sink {
  public:
    bool write(const std::uint8_t *, std::size_t size) override {
        total += size;
        return true;
    }
    std::size_t total = 0;
};

bytes colour_bytes(const colours15 &colours) {
    bytes out;
    for (std::uint16_t c : colours)
        append_u16(out, c);
    return out;
}

struct bench_picture {
    bytes pixels;
    colours15 palette;
    ar2bmp::picture p;
    bytes model; // its bitmap, from the fixture's model
};

bench_picture rgb_picture() {
    bench_picture b;
    colours15 colours = test_colours(640 * 480, 7);
    b.pixels = colour_bytes(colours);
    b.p.kind = ar2bmp::picture_kind::sixteen_bit;
    b.p.width = 640;
    b.p.height = 480;
    b.p.pixels = b.pixels;
    b.model = rgb_bitmap(640, 480, colours);
    return b;
}

bench_picture indexed_picture(int colours) {
    bench_picture b;
    b.palette = test_colours(256, 8);
    b.pixels = test_bytes(640 * 480, 9);
    b.p.kind = ar2bmp::picture_kind::compressed;
    b.p.width = colours == 16 ? 1280 : 640;
    b.p.height = 480;
    b.p.bits = colours == 16 ? 4 : 8;
    b.p.pixels = b.pixels;
    b.p.palette = std::span<const std::uint16_t>(b.palette.data(), colours);
    b.model = indexed_bitmap(b.p.width, 480, static_cast<unsigned>(colours), b.palette, b.pixels);
    return b;
}

void check_bmp(ar2bmp::encoder &encoder, const bench_picture &b) {
    bytes out;
    ar2bmp::memory_sink sink(out);
    if (encoder.write_bmp(b.p, sink) != ar2bmp::status::ok || out != b.model)
        throw std::runtime_error("bitmap differs from the model");
}

// The bitmap in memory (widening and staging), then through a file as the program writes it.
void bmp(benchmark::State &state, const bench_picture &b, bool to_file) {
    static ar2bmp::encoder encoder;
    check_bmp(encoder, b);
    std::string path = (std::filesystem::temp_directory_path() / "ar2bmp-bench.BMP").string();
    for (auto _ : state) {
        if (to_file) {
            std::FILE *f = std::fopen(path.c_str(), "wb");
            std::setvbuf(f, nullptr, _IONBF, 0);
            ar2bmp::file_sink sink(f);
            encoder.write_bmp(b.p, sink);
            if (sink.close() != ar2bmp::status::ok)
                throw std::runtime_error("write failed");
        } else {
            discarding_sink sink;
            encoder.write_bmp(b.p, sink);
            benchmark::DoNotOptimize(sink.total);
        }
    }
    std::remove(path.c_str());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * b.model.size()));
}

void png(benchmark::State &state, const bench_picture &b) {
    static ar2bmp::encoder encoder;
    discarding_sink sink;
    if (encoder.write_png(b.p, sink) != ar2bmp::status::ok)
        throw std::runtime_error("PNG failed");
    for (auto _ : state)
        encoder.write_png(b.p, sink);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * b.model.size()));
}

void BM_bmp_24_memory(benchmark::State &state) {
    bmp(state, rgb_picture(), false);
}
void BM_bmp_24_file(benchmark::State &state) {
    bmp(state, rgb_picture(), true);
}
void BM_bmp_8_file(benchmark::State &state) {
    bmp(state, indexed_picture(256), true);
}
void BM_bmp_4_file(benchmark::State &state) {
    bmp(state, indexed_picture(16), true);
}
void BM_png_24(benchmark::State &state) {
    png(state, rgb_picture());
}
void BM_png_8(benchmark::State &state) {
    png(state, indexed_picture(256));
}

// The row filters on the rows of a 640 x 480 RGB picture of random colours (components of
// five bits, widened), by path: 0 one byte at a time, 1 SSE2; the output is checked
// against the first.
void BM_png_filters_24(benchmark::State &state) {
    using ar2bmp::detail::filter_path;
    auto path = static_cast<filter_path>(state.range(0));
    if (!ar2bmp::detail::filter_path_available(path)) {
        state.SkipWithError("not on this processor");
        return;
    }
    const std::size_t row = 3 * 640, height = 480;
    bytes rows = test_bytes(row * height, 10);
    for (std::uint8_t &b : rows)
        b &= 0xF8;
    bytes zeros(row, 0), candidates(3 * row), out((1 + row) * height), model(out.size());
    auto filter = [&](filter_path by, bytes &into) {
        ar2bmp::detail::adaptive_rows_by(by, 3, rows.data(), row, height, row, zeros.data(),
                                         candidates.data(), into.data());
    };
    filter(filter_path::portable, model);
    filter(path, out);
    if (out != model)
        throw std::runtime_error("filtered rows differ between paths");
    for (auto _ : state) {
        filter(path, out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * rows.size()));
}

BENCHMARK(BM_decode_literals);
BENCHMARK(BM_decode_runs);
BENCHMARK(BM_decode_copies);
BENCHMARK(BM_encode_noise)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_encode_runs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_encode_copies)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_bmp_24_memory);
BENCHMARK(BM_bmp_24_file);
BENCHMARK(BM_bmp_8_file);
BENCHMARK(BM_bmp_4_file);
BENCHMARK(BM_png_24);
BENCHMARK(BM_png_8);
BENCHMARK(BM_png_filters_24)->DenseRange(0, 1);

} // namespace

BENCHMARK_MAIN();
