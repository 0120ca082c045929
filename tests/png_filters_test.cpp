// The PNG row filters by every path this build and processor have, against a plain model of
// the rule: each row takes, of none, up, sub and Paeth in that order, the first whose bytes
// read as signed have the least sum of absolute values.
#include "bitmap/png_filters.h"
#include "tests/fixture.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <string>

namespace {

using ar2bmp::detail::filter_path;

int model_paeth(int a, int b, int c) {
    int p = a + b - c;
    int pa = std::abs(p - a);
    int pb = std::abs(p - b);
    int pc = std::abs(p - c);
    if (pa <= pb && pa <= pc)
        return a;
    return pb <= pc ? b : c;
}

struct model_counts {
    std::array<int, 5> chosen{}; // rows by filter type
    int ties = 0;                // rows where another type had the same least sum
};

// The filtered rows as the model makes them: rows of size bytes, stride apart.
bytes model_rows(const bytes &picture, std::size_t size, std::size_t height, std::size_t stride,
                 std::size_t bpp, model_counts &counts) {
    bytes out;
    bytes zeros(size, 0);
    for (std::size_t y = 0; y < height; ++y) {
        const std::uint8_t *row = picture.data() + y * stride;
        const std::uint8_t *prior = y == 0 ? zeros.data() : row - stride;
        std::array<bytes, 5> forms;
        std::array<long, 5> sums{};
        for (int type : {0, 1, 2, 4}) {
            for (std::size_t x = 0; x < size; ++x) {
                int a = x >= bpp ? row[x - bpp] : 0;
                int b = prior[x];
                int c = x >= bpp ? prior[x - bpp] : 0;
                int predicted = type == 0   ? 0
                                : type == 1 ? a
                                : type == 2 ? b
                                            : model_paeth(a, b, c);
                auto value =
                    static_cast<std::int8_t>(static_cast<std::uint8_t>(row[x] - predicted));
                forms[type].push_back(static_cast<std::uint8_t>(value));
                sums[type] += std::abs(int{value});
            }
        }
        int best = 0;
        for (int type : {2, 1, 4})
            if (sums[type] < sums[best])
                best = type;
        for (int type : {0, 1, 2, 4})
            if (type != best && sums[type] == sums[best])
                ++counts.ties;
        ++counts.chosen[best];
        out.push_back(static_cast<std::uint8_t>(best));
        out.insert(out.end(), forms[best].begin(), forms[best].end());
    }
    return out;
}

// A picture of height rows of size bytes, stride apart (the bytes between rows are noise the
// filters must not read), of one kind of content.
bytes picture_of(const std::string &kind, std::size_t size, std::size_t height, std::size_t stride,
                 std::size_t bpp) {
    auto seed = static_cast<std::uint32_t>(size * 7 + bpp);
    bytes out = test_bytes(stride * height, seed);
    bytes noise = test_bytes(stride * height, seed + 1, 3);
    for (std::size_t y = 0; y < height; ++y)
        for (std::size_t x = 0; x < size; ++x) {
            std::uint8_t &b = out[y * stride + x];
            auto smooth = static_cast<std::uint8_t>(x / bpp * 3 + y * 5 + x % bpp * 70);
            if (kind == "zeros")
                b = 0;
            else if (kind == "gradient")
                b = smooth;
            else if (kind == "noisy gradient")
                b = static_cast<std::uint8_t>(smooth + noise[y * stride + x] - 1);
            else if (kind == "same as above")
                b = y == 0 ? b : out[x];
            else if (kind == "few values") // many ties between the filters
                b = std::array<std::uint8_t, 4>{0, 1, 255, 128}[b % 4];
            else if (kind == "flat") // none ties up on the first row, sub ties Paeth
                b = static_cast<std::uint8_t>(y * 40 + 9);
        }
    return out;
}

TEST(PngFilters, EveryPathFiltersRowsAsTheModelDoes) {
    std::vector<filter_path> paths;
    for (filter_path path : {filter_path::portable, filter_path::sse2})
        if (ar2bmp::detail::filter_path_available(path))
            paths.push_back(path);
    const std::size_t height = 4;
    for (std::size_t bpp : {1u, 3u}) {
        model_counts counts;
        for (std::size_t size :
             {1u, 2u, 3u, 15u, 16u, 17u, 31u, 32u, 33u, 63u, 64u, 65u, 1000u, 3u * 65535u})
            for (const char *kind : {"random", "zeros", "gradient", "noisy gradient",
                                     "same as above", "few values", "flat"}) {
                std::size_t stride = size + 5;
                bytes picture = picture_of(kind, size, height, stride, bpp);
                bytes expected = model_rows(picture, size, height, stride, bpp, counts);
                bytes zero_row(size, 0);
                for (filter_path path : paths) {
                    bytes candidates(3 * size);
                    bytes out((1 + size) * height);
                    std::size_t n = ar2bmp::detail::adaptive_rows_by(
                        path, bpp, picture.data(), size, height, stride, zero_row.data(),
                        candidates.data(), out.data());
                    ASSERT_EQ(n, out.size());
                    ASSERT_TRUE(out == expected) << "path " << static_cast<int>(path) << ", bpp "
                                                 << bpp << ", " << size << " bytes, " << kind;
                }
            }
        // The table must reach every filter and the ties the order settles.
        for (int type : {0, 1, 2, 4})
            EXPECT_GT(counts.chosen[type], 0) << "bpp " << bpp << ", type " << type;
        EXPECT_GT(counts.ties, 0) << "bpp " << bpp;
    }
    // The writer's own choice is one of these paths; on x86 the vector ones must be there.
#if defined(__x86_64__) || defined(__i386__)
    EXPECT_TRUE(ar2bmp::detail::filter_path_available(filter_path::sse2));
#endif
}

} // namespace
