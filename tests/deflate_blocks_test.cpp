// The block merger of the PNG writer on streams that zlib makes with many blocks (a small
// memory level ends a block every few hundred symbols), read back by zlib's inflate.
#include "bitmap/deflate_blocks.h"
#include "tests/fixture.h"

#include <gtest/gtest.h>
#include <memory>
#include <zlib.h>

namespace {

using ar2bmp::detail::block_merger;

struct merger_deleter {
    void operator()(block_merger *m) const { ar2bmp::detail::free_block_merger(m); }
};

std::unique_ptr<block_merger, merger_deleter> make_merger() {
    return std::unique_ptr<block_merger, merger_deleter>(ar2bmp::detail::make_block_merger());
}

bytes deflate_with(const bytes &data, int level, int mem_level, int strategy) {
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, 15, mem_level, strategy), Z_OK);
    bytes out(deflateBound(&z, static_cast<uLong>(data.size())) +
              64); // 1.2.13 bounds stored blocks short
    z.next_in = const_cast<Bytef *>(data.data());
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// The data of a zlib stream, checked through its Adler-32; false where inflate refuses it.
bool inflate_all(const bytes &stream, std::size_t expected_size, bytes &data) {
    data.assign(expected_size + 1, 0);
    uLongf size = static_cast<uLongf>(data.size());
    if (uncompress(data.data(), &size, stream.data(), static_cast<uLong>(stream.size())) != Z_OK)
        return false;
    data.resize(size);
    return true;
}

bytes merged(block_merger &m, const bytes &stream) {
    bytes out(stream.size() + 64);
    std::size_t size =
        ar2bmp::detail::merge_blocks(m, stream.data(), stream.size(), out.data(), out.size());
    out.resize(size);
    return out;
}

// Rows of a drawn picture: bands, repeats and a little noise, as the PNG writer sees them.
bytes drawn_rows(std::size_t row, std::size_t rows, std::uint32_t seed) {
    bytes noise = test_bytes(row, seed);
    bytes out;
    for (std::size_t y = 0; y < rows; ++y)
        for (std::size_t x = 0; x < row; ++x)
            out.push_back(static_cast<std::uint8_t>(
                (x / 50 + y / 20) % 3 == 0 ? noise[(x + y) % row] : (x / 7 + y / 9) * 5));
    return out;
}

struct stream_case {
    const char *name;
    bytes data;
    int level, mem_level, strategy;
};

std::vector<stream_case> stream_cases() {
    bytes text;
    for (int i = 0; i < 3000; ++i)
        append(text, bytes{'r', 'o', 'w', static_cast<std::uint8_t>('0' + i % 10), ' '});
    return {
        {"drawn, many blocks", drawn_rows(600, 40, 7), 6, 1, Z_DEFAULT_STRATEGY},
        {"drawn, filtered strategy", drawn_rows(300, 90, 8), 6, 2, Z_FILTERED},
        {"drawn, fixed codes", drawn_rows(200, 30, 9), 6, 1, Z_FIXED},
        {"noise, codes only", test_bytes(20000, 3), 6, 1, Z_HUFFMAN_ONLY},
        {"text, fastest", text, 1, 1, Z_DEFAULT_STRATEGY},
        {"runs", bytes(100000, 0), 9, 1, Z_RLE},
    };
}

TEST(DeflateBlocks, MergedStreamsHoldTheSameDataInFewerBytes) {
    auto m = make_merger();
    ASSERT_NE(m, nullptr);
    int shorter = 0;
    for (const stream_case &c : stream_cases()) {
        SCOPED_TRACE(c.name);
        bytes stream = deflate_with(c.data, c.level, c.mem_level, c.strategy);
        bytes out = merged(*m, stream);
        if (out.empty())
            continue;
        ++shorter;
        EXPECT_LT(out.size(), stream.size());
        bytes data;
        ASSERT_TRUE(inflate_all(out, c.data.size(), data));
        EXPECT_EQ(data, c.data);
    }
    EXPECT_GE(shorter, 4); // most of them gain
}

TEST(DeflateBlocks, ManySmallBlocksOfOneKindBecomeOne) {
    auto m = make_merger();
    bytes data = drawn_rows(500, 30, 11);
    bytes stream = deflate_with(data, 6, 1, Z_DEFAULT_STRATEGY);
    bytes out = merged(*m, stream);
    ASSERT_FALSE(out.empty());
    EXPECT_LT(out.size() * 100, stream.size() * 95); // the repeated tables were over 5 %
    bytes back;
    ASSERT_TRUE(inflate_all(out, data.size(), back));
    EXPECT_EQ(back, data);
}

TEST(DeflateBlocks, StreamsItCannotImproveAreLeftAlone) {
    auto m = make_merger();
    bytes data = drawn_rows(100, 10, 5);
    // One block (the default memory level), stored blocks, more blocks than it follows.
    for (const bytes &stream : {deflate_with(data, 6, 9, Z_DEFAULT_STRATEGY),
                                deflate_with(data, 0, 1, Z_DEFAULT_STRATEGY),
                                deflate_with(test_bytes(300000, 4), 6, 1, Z_HUFFMAN_ONLY)})
        EXPECT_TRUE(merged(*m, stream).empty());
}

TEST(DeflateBlocks, DamagedStreamsNeverReadOutside) {
    auto m = make_merger();
    bytes data = drawn_rows(300, 20, 12);
    bytes stream = deflate_with(data, 6, 1, Z_DEFAULT_STRATEGY);
    ASSERT_FALSE(merged(*m, stream).empty());
    for (std::size_t size = 0; size < stream.size(); ++size) {
        bytes cut(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(size));
        EXPECT_TRUE(merged(*m, cut).empty()) << size;
    }
    // A changed bit: either refused, or the same data as the changed stream holds.
    for (std::size_t bit = 16; bit < 8 * stream.size(); bit += 7) {
        bytes changed = stream;
        changed[bit / 8] ^= static_cast<std::uint8_t>(1 << bit % 8);
        bytes out = merged(*m, changed);
        bytes before, after;
        if (out.empty() || !inflate_all(changed, data.size(), before))
            continue;
        ASSERT_TRUE(inflate_all(out, data.size(), after)) << bit;
        EXPECT_EQ(after, before) << bit;
    }
}

} // namespace
