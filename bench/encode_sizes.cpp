// The block encoder on the blocks of real archives: encode_sizes ARCHIVE...
// Walks each archive, and for every compressed picture (stand-alone or container item)
// expands its palette block and its pixel block with the library's decoder and encodes each
// content again with block_encoder (header template: the block's own first 20 bytes; stride:
// the pixel block's row length, 2 x w, and for the palette the stride its compressed block
// gives, else 32). Every new block is decoded back and compared before it counts. Prints the
// bytes of the old and new blocks, how many pictures got smaller, equal or larger, the range
// of new/old per picture, and the encoder's speed in MB of content per second on one thread
// (the encoding alone, timed around each call, in wall-clock and in processor time), and a
// digest of the new blocks, which tells whether two encoders give the same bytes.
#include "ar2bmp/ar2bmp.h"
#include "ar2bmp/edit.h"
#include "archive/block_decoder.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using bytes = std::vector<std::uint8_t>;

bytes read_whole(const char *path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error(std::string("cannot read ") + path);
    return bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class offsets_sink final : public ar2bmp::picture_sink {
  public:
    bool deliver(const ar2bmp::picture &p) override {
        if (p.kind == ar2bmp::picture_kind::compressed ||
            p.kind == ar2bmp::picture_kind::container_item)
            offsets.push_back(p.offset);
        return true;
    }
    std::vector<std::size_t> offsets;
};

struct totals {
    std::size_t pictures = 0, smaller = 0, equal = 0, larger = 0;
    std::size_t old_bytes = 0, new_bytes = 0;
    std::size_t old_palette = 0, new_palette = 0;
    std::size_t content = 0; // bytes encoded
    double seconds = 0;      // encoding alone
    double cpu_seconds = 0;  // the same, in processor time (less subject to a loaded machine)
    double best_ratio = 1e9, worst_ratio = 0;
    std::uint64_t digest = 14695981039346656037u; // FNV-1a of every new block, in order
    std::vector<double> ratios;
};

struct tools {
    ar2bmp::extractor extractor;
    ar2bmp::detail::block_decoder decoder;
    ar2bmp::block_encoder encoder;
    bytes block;
    bytes content;
};

unsigned u16_at(std::span<const std::uint8_t> b, std::size_t pos) {
    return b[pos] | b[pos + 1] << 8;
}

// Encodes the block at position again; returns {old length, new length}.
std::array<std::size_t, 2> reencode(tools &t, totals &sum, const bytes &archive,
                                    std::size_t position, bool pixels) {
    ar2bmp::detail::block_decoder::block old = t.decoder.decode(archive, position);
    t.content.assign(old.output.begin() + 12, old.output.end());
    std::array<std::uint8_t, 20> header{};
    for (std::size_t i = 0; i < 20 && position + i < archive.size(); ++i)
        header[i] = archive[position + i];
    bool compressed = header[12] == 0x43;
    unsigned stride = pixels ? 2 * u16_at(old.output, 8) : compressed ? u16_at(header, 14) : 32;
    auto begin = std::chrono::steady_clock::now();
    std::clock_t cpu_begin = std::clock();
    if (t.encoder.encode(header, t.content, stride, t.block) != ar2bmp::status::ok)
        throw std::runtime_error("encode failed");
    sum.cpu_seconds += static_cast<double>(std::clock() - cpu_begin) / CLOCKS_PER_SEC;
    sum.seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    sum.content += t.content.size();
    for (std::uint8_t byte : t.block)
        sum.digest = (sum.digest ^ byte) * 1099511628211u;
    ar2bmp::detail::block_decoder::block back = t.decoder.decode(t.block, 0);
    if (back.output.size() != 12 + t.content.size() ||
        !std::equal(t.content.begin(), t.content.end(), back.output.begin() + 12) ||
        back.consumed != static_cast<std::int32_t>(t.block.size()))
        throw std::runtime_error("a re-encoded block does not decode back");
    return {static_cast<std::size_t>(old.consumed), t.block.size()};
}

void measure(tools &t, totals &sum, const bytes &archive) {
    offsets_sink sink;
    t.extractor.extract(archive, sink);
    for (std::size_t offset : sink.offsets) {
        auto palette = reencode(t, sum, archive, offset + 8, false);
        auto pixels = reencode(t, sum, archive, offset + 8 + palette[0], true);
        std::size_t old_size = palette[0] + pixels[0];
        std::size_t new_size = palette[1] + pixels[1];
        ++sum.pictures;
        sum.old_bytes += old_size;
        sum.new_bytes += new_size;
        sum.old_palette += palette[0];
        sum.new_palette += palette[1];
        sum.smaller += new_size < old_size;
        sum.equal += new_size == old_size;
        sum.larger += new_size > old_size;
        sum.ratios.push_back(static_cast<double>(new_size) / static_cast<double>(old_size));
    }
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: encode_sizes ARCHIVE...\n");
        return 2;
    }
    try {
        tools t;
        totals sum;
        for (int i = 1; i < argc; ++i)
            measure(t, sum, read_whole(argv[i]));
        if (sum.pictures == 0) {
            std::printf("no compressed pictures\n");
            return 0;
        }
        std::sort(sum.ratios.begin(), sum.ratios.end());
        std::printf("pictures %zu: %zu smaller, %zu equal, %zu larger\n", sum.pictures, sum.smaller,
                    sum.equal, sum.larger);
        std::printf("blocks: old %zu bytes, new %zu bytes (%.2f%%); palettes old %zu, new %zu\n",
                    sum.old_bytes, sum.new_bytes, 100.0 * sum.new_bytes / sum.old_bytes,
                    sum.old_palette, sum.new_palette);
        std::printf("new/old per picture: min %.3f, median %.3f, max %.3f\n", sum.ratios.front(),
                    sum.ratios[sum.ratios.size() / 2], sum.ratios.back());
        std::printf("encoder: %zu bytes of content in %.3f s, %.1f MB/s (processor time %.3f s, "
                    "%.1f MB/s)\n",
                    sum.content, sum.seconds, sum.content / sum.seconds / 1e6, sum.cpu_seconds,
                    sum.content / sum.cpu_seconds / 1e6);
        std::printf("digest of the new blocks: %016llx\n",
                    static_cast<unsigned long long>(sum.digest));
    } catch (const std::exception &e) {
        std::fprintf(stderr, "encode_sizes: %s\n", e.what());
        return 1;
    }
    return 0;
}
