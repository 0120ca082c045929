// The two forms of a PNG's rows: pictures of repeated patterns are stored as they stand,
// pictures of gradients filtered; either way the file reads back to the same picture. And
// the size estimate that chooses between them.
#include "ar2bmp/ar2bmp.h"
#include "ar2bmp/edit.h"
#include "bitmap/deflate_estimate.h"
#include "tests/fixture.h"

#include <algorithm>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <random>
#include <zlib.h>

namespace {

// A picture of width x height whose colour (or index) at x, y is pixel(x, y).
template <typename Pixel>
ar2bmp::owned_picture make(std::uint32_t width, std::uint32_t height, int bits, Pixel pixel) {
    ar2bmp::owned_picture p;
    p.kind = bits == 24 ? ar2bmp::picture_kind::sixteen_bit : ar2bmp::picture_kind::compressed;
    p.width = width;
    p.height = height;
    p.bits = bits;
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x) {
            unsigned v = pixel(x, y);
            if (bits == 24)
                append_u16(p.pixels, v & 0x7FFF);
            else
                p.pixels.push_back(static_cast<std::uint8_t>(v));
        }
    for (unsigned i = 0; bits == 8 && i < 256; ++i)
        p.palette.push_back(static_cast<std::uint16_t>(i * 0x0421 % 0x8000));
    return p;
}

// The filter-type bytes of a PNG's rows, read from its inflated IDAT data.
std::vector<int> filter_types(const bytes &png, std::size_t stride, std::uint32_t height) {
    bytes idat;
    for (std::size_t at = 8; at + 12 <= png.size();) {
        std::size_t length =
            std::size_t{png[at]} << 24 | png[at + 1] << 16 | png[at + 2] << 8 | png[at + 3];
        if (std::memcmp(&png[at + 4], "IDAT", 4) == 0)
            idat.insert(idat.end(), png.begin() + at + 8, png.begin() + at + 8 + length);
        at += 12 + length;
    }
    bytes rows(stride * height);
    uLongf size = static_cast<uLongf>(rows.size());
    EXPECT_EQ(uncompress(rows.data(), &size, idat.data(), static_cast<uLong>(idat.size())), Z_OK);
    EXPECT_EQ(size, rows.size());
    std::vector<int> types;
    for (std::uint32_t y = 0; y < height; ++y)
        types.push_back(rows[y * stride]);
    return types;
}

struct written {
    bytes png;
    std::vector<int> filters;
};

written write_and_read_back(const ar2bmp::owned_picture &p) {
    static ar2bmp::encoder encoder;
    written w;
    ar2bmp::memory_sink sink(w.png);
    EXPECT_EQ(encoder.write_png(p.view(), sink), ar2bmp::status::ok);
    ar2bmp::picture_file back;
    EXPECT_EQ(ar2bmp::read_picture_file(w.png, back), ar2bmp::status::ok) << back.reason;
    EXPECT_EQ(back.image.width, p.width);
    EXPECT_EQ(back.image.height, p.height);
    EXPECT_EQ(back.image.pixels, p.pixels);
    if (p.bits != 24) {
        EXPECT_EQ(back.image.palette, p.palette);
    }
    std::size_t row = p.bits == 24 ? 3 * std::size_t{p.width} : p.row_bytes();
    w.filters = filter_types(w.png, 1 + row, p.height);
    return w;
}

bool all_none(const std::vector<int> &filters) {
    return std::all_of(filters.begin(), filters.end(), [](int f) { return f == 0; });
}

TEST(PngForms, RepeatedPatternsAreStoredAsTheyStand) {
    // Four tiles of random colours, each cell of 8 x 8 pixels one of them at random: the rows
    // as they stand repeat exactly, their differences do not where a cell's neighbour
    // differs.
    std::mt19937 random(7);
    std::vector<unsigned> tiles(4 * 8 * 8), cells(32 * 20);
    for (unsigned &c : tiles)
        c = random();
    for (unsigned &c : cells)
        c = random() % 4;
    for (int bits : {24, 8}) {
        auto p = make(256, 160, bits, [&](unsigned x, unsigned y) {
            unsigned c = tiles[cells[y / 8 * 32 + x / 8] * 64 + y % 8 * 8 + x % 8];
            return bits == 24 ? c : c % 251;
        });
        EXPECT_TRUE(all_none(write_and_read_back(p).filters)) << bits;
    }
}

TEST(PngForms, GradientsAreFiltered) {
    std::mt19937 random(11);
    for (int bits : {24, 8}) {
        auto p = make(256, 160, bits, [&](unsigned x, unsigned y) {
            if (bits == 8)
                return (x + y / 2) % 256; // each row one step on from its left neighbour
            unsigned noise = random() % 2;
            return (x / 8 + noise) | ((y / 5) << 5) | (((x + y) / 13) << 10);
        });
        EXPECT_FALSE(all_none(write_and_read_back(p).filters)) << bits;
    }
}

struct estimator_deleter {
    void operator()(ar2bmp::detail::size_estimator *e) const {
        ar2bmp::detail::free_size_estimator(e);
    }
};
using estimator_ptr = std::unique_ptr<ar2bmp::detail::size_estimator, estimator_deleter>;

std::uint64_t estimate(ar2bmp::detail::size_estimator &e, const bytes &data, std::size_t stride = 0,
                       std::size_t skip = 0) {
    ar2bmp::detail::start_estimate(e, stride, 1);
    ar2bmp::detail::add_to_estimate(e, data.data() + skip, data.size() - skip, skip);
    return ar2bmp::detail::estimated_bits(e);
}

TEST(DeflateEstimate, RanksDataAsACompressorWould) {
    estimator_ptr e(ar2bmp::detail::make_size_estimator());
    ASSERT_NE(e, nullptr);
    std::mt19937 random(3);
    bytes noise(50000), skewed(50000), repeats(50000);
    for (std::size_t i = 0; i < noise.size(); ++i) {
        noise[i] = static_cast<std::uint8_t>(random());
        skewed[i] = static_cast<std::uint8_t>(random() % 8 == 0 ? random() % 16 : 0);
        repeats[i] = noise[i % 300];
    }
    std::uint64_t n = estimate(*e, noise), s = estimate(*e, skewed), r = estimate(*e, repeats);
    EXPECT_NEAR(static_cast<double>(n) / (8 * noise.size()), 1.0, 0.03);
    EXPECT_LT(s, n / 3);
    EXPECT_LT(r, n / 50);
}

TEST(DeflateEstimate, OnePieceIsJudgedAloneWhateverCameBefore) {
    // The encoder of each worker keeps its estimator: a form chosen must not depend on the
    // pictures that worker saw before, or parallel runs would write other files.
    std::mt19937 random(5);
    bytes piece(20000), other(70000);
    for (auto &b : piece)
        b = static_cast<std::uint8_t>(random() % 4);
    for (std::size_t i = 0; i < other.size(); ++i)
        other[i] = piece[i % piece.size()]; // would match the piece, were it remembered
    estimator_ptr fresh(ar2bmp::detail::make_size_estimator());
    estimator_ptr used(ar2bmp::detail::make_size_estimator());
    ASSERT_TRUE(fresh && used);
    std::uint64_t alone = estimate(*fresh, piece);
    for (int i = 0; i < 3; ++i)
        estimate(*used, other);
    EXPECT_EQ(estimate(*used, piece), alone);
}

TEST(DeflateEstimate, ARowMayMatchTheRowAboveThePiece) {
    std::mt19937 random(9);
    const std::size_t stride = 1000;
    bytes rows(2 * stride);
    for (std::size_t i = 0; i < stride; ++i)
        rows[i] = rows[i + stride] = static_cast<std::uint8_t>(random());
    estimator_ptr e(ar2bmp::detail::make_size_estimator());
    ASSERT_NE(e, nullptr);
    // The second row alone is noise; with the first before it, a few long copies.
    std::uint64_t with_row_above = estimate(*e, rows, stride, stride);
    bytes second(rows.begin() + stride, rows.end());
    std::uint64_t alone = estimate(*e, second, stride);
    EXPECT_LT(with_row_above, alone / 10);
}

} // namespace
