#include "bitmap/deflate_estimate.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace ar2bmp::detail {

namespace {

constexpr unsigned hash_bits = 14;
constexpr std::size_t window = 32768; // deflate's farthest distance
constexpr std::size_t min_match = 4;  // three-byte matches seldom pay for their codes
constexpr std::size_t max_match = 258;
constexpr std::size_t tail = 4; // places of a match's end entered in the table
// Deflate compressors end a block where the statistics change; segments of a fixed count of
// symbols, each coded on its own, model that. Each pays for its code tables.
constexpr std::uint32_t segment_symbols = 1 << 14;
constexpr double segment_tables = 8 * 60;

std::uint32_t load4(const std::uint8_t *p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

unsigned hash4(std::uint32_t v) {
    return (v * 0x9E3779B1u) >> (32 - hash_bits);
}

// Deflate's length codes: lengths 3-10 have codes 257-264 without extra bits; above, each
// power of two is split into four codes of 1-5 extra bits; 258 has code 285 of its own.
struct code {
    unsigned symbol;
    unsigned extra;
};

code length_code(std::size_t length) {
    if (length == 258)
        return {285, 0};
    auto n = static_cast<unsigned>(length - 3);
    if (n < 8)
        return {257 + n, 0};
    unsigned extra = static_cast<unsigned>(std::bit_width(n)) - 3;
    return {257 + 4 * extra + 4 + ((n >> extra) & 3), extra};
}

// Distances 1-4 have codes 0-3; above, each power of two is split into two codes of 1-13
// extra bits.
code distance_code(std::size_t distance) {
    auto n = static_cast<unsigned>(distance - 1);
    if (n < 4)
        return {n, 0};
    unsigned extra = static_cast<unsigned>(std::bit_width(n)) - 2;
    return {2 * extra + 2 + ((n >> extra) & 1), extra};
}

// The bits of symbols coded by their own frequencies: a prefix code spends at least one bit
// on a symbol however common, which matters for the skewed counts of filtered rows.
double entropy_bits(const std::uint32_t *counts, std::size_t symbols) {
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < symbols; ++i)
        total += counts[i];
    double bits = 0;
    for (std::size_t i = 0; i < symbols; ++i)
        if (counts[i] != 0)
            bits += counts[i] * std::max(1.0, std::log2(static_cast<double>(total) / counts[i]));
    return bits;
}

} // namespace

struct size_estimator {
    // Where each hashed four bytes last began, as a position counted across calls, so that
    // the table need not be cleared between them: entries from before this call's first byte
    // are out of the window by construction.
    std::uint32_t latest[std::size_t{1} << hash_bits];
    std::uint32_t base;          // the counted position of this call's first byte
    std::uint32_t literals[286]; // counts of the literal/length symbols so far
    std::uint32_t distances[30]; // and of the distance symbols
    std::uint32_t symbols;       // counted in them
    double bits;                 // of the segments closed so far
    std::size_t stride, pixel;   // of the rows estimated, 0 for bytes without rows
};

size_estimator *make_size_estimator() {
    auto *e = static_cast<size_estimator *>(std::calloc(1, sizeof(size_estimator)));
    return e;
}

void free_size_estimator(size_estimator *e) {
    std::free(e);
}

namespace {

// Closes a segment: its symbols coded as one block of codes that fit them.
void close_segment(size_estimator &e) {
    if (e.symbols == 0)
        return;
    ++e.literals[256]; // end of block
    e.bits += entropy_bits(e.literals, 286) + entropy_bits(e.distances, 30) + segment_tables;
    std::memset(e.literals, 0, sizeof e.literals);
    std::memset(e.distances, 0, sizeof e.distances);
    e.symbols = 0;
}

void count(size_estimator &e, std::uint32_t &counter) {
    ++counter;
    if (++e.symbols == segment_symbols)
        close_segment(e);
}

} // namespace

void start_estimate(size_estimator &e, std::size_t stride, std::size_t pixel) {
    // Rows too long for the window, or too short to hold the pixel either side, are taken
    // as bytes without rows.
    bool rows = stride >= 4 && pixel < stride && stride + pixel <= window;
    e.stride = rows ? stride : 0;
    e.pixel = rows ? pixel : 0;
    std::memset(e.literals, 0, sizeof e.literals);
    std::memset(e.distances, 0, sizeof e.distances);
    e.symbols = 0;
    e.bits = 0;
}

namespace {

// How many bytes at a and b agree, up to limit.
std::size_t agreeing(const std::uint8_t *a, const std::uint8_t *b, std::size_t limit) {
    std::size_t n = 0;
    while (n + 8 <= limit) {
        std::uint64_t x, y;
        std::memcpy(&x, a + n, 8);
        std::memcpy(&y, b + n, 8);
        if (x != y)
            return n + static_cast<std::size_t>(std::countr_zero(x ^ y)) / 8; // little-endian
        n += 8;
    }
    while (n < limit && a[n] == b[n])
        ++n;
    return n;
}

} // namespace

void add_to_estimate(size_estimator &e, const std::uint8_t *data, std::size_t size,
                     std::size_t before) {
    // Counted positions stay below 2^31; past that, the table starts over.
    if (size >= (std::size_t{1} << 30) || e.base > (std::size_t{1} << 31) - window - size) {
        std::memset(e.latest, 0, sizeof e.latest);
        e.base = 0;
    }
    std::uint32_t base = e.base + static_cast<std::uint32_t>(window); // entries below are stale
    const std::size_t stride = e.stride, pixel = e.pixel;
    std::size_t i = 0;
    while (i + min_match <= size) {
        std::uint32_t v = load4(data + i);
        std::uint32_t &slot = e.latest[hash4(v)];
        std::uint32_t earlier = slot;
        slot = base + static_cast<std::uint32_t>(i);
        std::size_t limit = std::min(max_match, size - i);
        std::size_t length = 0, from = 0;
        // An entry from this piece lies before i; matches reach no farther than the window.
        if (earlier >= base && i - (earlier - base) <= window &&
            load4(data + (earlier - base)) == v) {
            from = earlier - base;
            length = agreeing(data + from, data + i, limit);
        }
        // The same place in the row above, and a pixel to either side of it, where edges and
        // patterns run on diagonally.
        for (std::size_t back : {stride, stride - pixel, stride + pixel}) {
            if (stride == 0 || i + before < back || length == limit || load4(data + i - back) != v)
                continue;
            std::size_t n = agreeing(data + i - back, data + i, limit);
            if (n > length) {
                length = n;
                from = i - back;
            }
        }
        if (length >= min_match) {
            code l = length_code(length);
            code d = distance_code(i - from);
            ++e.distances[d.symbol];
            e.bits += l.extra + d.extra;
            count(e, e.literals[l.symbol]);
            // The match's last places go in the table, so that a run goes on at distance 1
            // as a compressor would have it, not at the distance of its first match.
            std::size_t end = i + length;
            for (std::size_t j = end - std::min<std::size_t>(length - 1, tail); j < end; ++j)
                if (j + 4 <= size)
                    e.latest[hash4(load4(data + j))] = base + static_cast<std::uint32_t>(j);
            i = end;
            continue;
        }
        count(e, e.literals[data[i]]);
        ++i;
    }
    for (; i < size; ++i)
        count(e, e.literals[data[i]]);
    e.base = base + static_cast<std::uint32_t>(size);
}

std::uint64_t estimated_bits(size_estimator &e) {
    close_segment(e);
    return static_cast<std::uint64_t>(e.bits);
}

} // namespace ar2bmp::detail
