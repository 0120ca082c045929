// The block encoder, proved by the library's own decoder: every block it makes expands to the
// header and content it was given, is exactly as long as the decoder says, and is no longer
// than the shortest stream a plain search over every operation finds.
#include "ar2bmp/ar2bmp.h"
#include "ar2bmp/edit.h"
#include "archive/block_decoder.h"
#include "tests/fixture.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <gtest/gtest.h>
#include <limits>

namespace {

using header_bytes = std::array<std::uint8_t, 20>;

// A template whose every byte is distinct from what the encoder writes, so that a kept byte
// shows: bytes 0-2 (size) and 12-18 (marker, stride, length) are the encoder's.
header_bytes template_header(unsigned w = 0x0102, unsigned h = 0x0304) {
    header_bytes t = {0xEE, 0xEE, 0xEE, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0,    0,
                      0,    0,    0x77, 0x8D, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0x93};
    t[8] = static_cast<std::uint8_t>(w & 0xFF);
    t[9] = static_cast<std::uint8_t>(w >> 8);
    t[10] = static_cast<std::uint8_t>(h & 0xFF);
    t[11] = static_cast<std::uint8_t>(h >> 8);
    return t;
}

unsigned u24_at(const bytes &b, std::size_t pos) {
    return b[pos] | b[pos + 1] << 8 | b[pos + 2] << 16;
}

struct encoders {
    ar2bmp::block_encoder encoder;
    ar2bmp::detail::block_decoder decoder;
};

encoders &shared() {
    static encoders e;
    return e;
}

// Encodes content and checks everything the decoder sees of the block; returns the block.
bytes round_trip(const bytes &content, unsigned stride, const header_bytes &header) {
    bytes block;
    EXPECT_EQ(shared().encoder.encode(header, content, stride, block), ar2bmp::status::ok);
    EXPECT_EQ(block.size() % 4, 0u);
    // Bytes after the block (here the compressed marker) must not change its decoding.
    bytes archive = block;
    archive.insert(archive.end(), 64, 0x43);
    ar2bmp::detail::block_decoder::block b = shared().decoder.decode(archive, 0);
    EXPECT_EQ(b.consumed, static_cast<std::int32_t>(block.size()));
    bytes out(b.output.begin(), b.output.end());
    EXPECT_EQ(out.size(), 12 + content.size());
    if (out.size() == 12 + content.size()) {
        EXPECT_TRUE(std::equal(content.begin(), content.end(), out.begin() + 12))
            << "content differs";
    }
    EXPECT_TRUE(std::equal(header.begin() + 3, header.begin() + 12, block.begin() + 3));
    bool compressed = block.size() > 12 && block[12] == 0x43;
    if (compressed) {
        unsigned length = u24_at(block, 16);
        EXPECT_EQ(u24_at(block, 0), 20 + length);
        EXPECT_EQ(block.size(), (20 + length + 3) / 4 * 4);
        EXPECT_EQ(block[14] | block[15] << 8, std::min(stride, 0xFFFFu));
        EXPECT_EQ(block[13], header[13]);
        EXPECT_EQ(block[19], header[19]);
    } else {
        EXPECT_EQ(u24_at(block, 0), 12 + content.size());
        EXPECT_EQ(block.size(), (12 + content.size() + 3) / 4 * 4);
    }
    return block;
}

bytes repeat(const bytes &pattern, std::size_t total) {
    bytes out;
    for (std::size_t i = 0; i < total; ++i)
        out.push_back(pattern[i % pattern.size()]);
    return out;
}

bytes all_opcodes() {
    return {0xD0, 0xD2, 0xD3, 0xD4, 0xD6, 0xD7, 0xD8, 0xE2, 0xE3, 0xE6};
}

// Rows of w bytes, each the row above shifted by -1, 0 or +1, with a few changed bytes.
bytes shifted_rows(std::size_t w, std::size_t h, std::uint32_t seed) {
    bytes out = test_bytes(w, seed);
    bytes noise = test_bytes(w * h, seed + 1);
    for (std::size_t y = 1; y < h; ++y)
        for (std::size_t x = 0; x < w; ++x) {
            std::size_t shift = y % 3;
            std::uint8_t v = out[(y - 1) * w + std::min(w - 1, x + shift / 2 + (shift & 1))];
            out.push_back(noise[y * w + x] < 8 ? noise[y * w + x] : v);
        }
    return out;
}

// Runs of one to four bytes, each long enough to be taken whole, and a stretch of noise.
bytes concat_runs() {
    bytes out(40, 7);
    append(out, repeat({1, 2}, 50));
    append(out, repeat({3, 4, 5}, 60));
    append(out, repeat({6, 7, 8, 9}, 70));
    append(out, test_bytes(30, 34, 4));
    return out;
}

// Runs of two values, 1 to 300 long, each followed by one to three bytes of few values: runs
// of every length meet runs longer, shorter and as long, with the same bytes after and not.
bytes varied_runs(std::size_t total, std::uint32_t seed) {
    bytes lengths = test_bytes(total, seed);
    bytes after = test_bytes(total, seed + 1, 3);
    bytes out;
    for (std::size_t i = 0; out.size() < total; ++i) {
        std::size_t length = 1 + (lengths[i] * lengths[i + 1] + lengths[i + 2]) % 300;
        out.insert(out.end(), length, static_cast<std::uint8_t>(0x40 + i % 2));
        for (std::size_t k = 0; k <= i % 3; ++k)
            out.push_back(after[i + k]);
    }
    out.resize(total);
    return out;
}

struct round_trip_case {
    const char *name;
    bytes content;
    unsigned stride;
};

std::vector<round_trip_case> round_trip_cases() {
    const std::size_t most = ar2bmp::decode_capacity - 12;
    return {
        {"empty", {}, 4},
        {"one byte", {0x41}, 4},
        {"the marker as only byte", {0x43}, 4},
        {"one opcode", {0xE6}, 4},
        {"every opcode as a literal", all_opcodes(), 4},
        {"opcodes repeated", repeat(all_opcodes(), 3000), 7},
        {"every byte value", repeat(test_bytes(256, 1), 256), 16},
        {"long run of zeros", bytes(100000, 0), 320},
        {"long run of an opcode", bytes(5000, 0xD7), 320},
        {"period 1", repeat({0xD2}, 777), 3},
        {"period 2", repeat({0x11, 0xE3}, 1500), 3},
        {"period 3", repeat({0xD0, 0x01, 0xE6}, 2400), 3},
        {"period 4", repeat({1, 2, 3, 0xD6}, 4200), 3},
        {"period 5", repeat({1, 2, 3, 4, 5}, 4000), 3},
        {"starts with the marker", repeat({0x43, 0x44, 0x45}, 300), 2},
        {"random, stride 0", test_bytes(5000, 2, 4), 0},
        {"random, stride 1", test_bytes(5000, 3, 3), 1},
        {"random, stride 2", test_bytes(5000, 4, 3), 2},
        {"rows, stride 320", shifted_rows(320, 200, 5), 320},
        {"rows, stride 1000", shifted_rows(1000, 70, 6), 1000},
        {"rows, stride 65535", shifted_rows(65535, 3, 7), 65535},
        {"rows, stride above 65535", shifted_rows(70000, 3, 8), 70000},
        {"far repeats", repeat(test_bytes(60000, 9), 200000), 320},
        {"largest content, random", test_bytes(most, 10), 640},
        {"largest content, rows", shifted_rows(640, most / 640, 11), 640},
        {"largest content, zeros", bytes(most, 0), 640},
    };
}

TEST(BlockEncoder, DecodesBackToItsInput) {
    for (const round_trip_case &c : round_trip_cases()) {
        SCOPED_TRACE(c.name);
        round_trip(c.content, c.stride, template_header());
    }
}

TEST(BlockEncoder, StoresWhereThatIsShorter) {
    // Random bytes do not compress: stored, 12 + 1001 rounded up.
    bytes block = round_trip(test_bytes(1001, 12), 320, template_header());
    EXPECT_EQ(block.size(), 1016u);
    EXPECT_NE(block[12], 0x43);
    // A run compresses to 20 + 3 bytes.
    block = round_trip(bytes(200, 5), 320, template_header());
    EXPECT_EQ(block.size(), 24u);
    EXPECT_EQ(block[12], 0x43);
}

TEST(BlockEncoder, CompressesWhatCannotBeStored) {
    // An empty stored block would be read on into whatever follows it; stored content that
    // starts with the marker would be read as compressed.
    EXPECT_EQ(round_trip({}, 4, template_header()).size(), 20u);
    bytes block = round_trip(test_bytes(500, 13), 4, template_header());
    EXPECT_NE(block[12], 0x43);
    bytes marked = test_bytes(500, 13);
    marked[0] = 0x43;
    block = round_trip(marked, 4, template_header());
    EXPECT_EQ(block[12], 0x43);
}

TEST(BlockEncoder, CopiesFromTheHeader) {
    // Bytes 3-11 of the header are in the decode buffer before the content.
    header_bytes header = template_header(0x0A09, 0x0C0B);
    bytes content = {0x43, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 9, 10, 11, 12};
    bytes block = round_trip(content, 4, header);
    EXPECT_EQ(u24_at(block, 16), 4u); // 0x43, then one copy of nine bytes
}

// Nothing of one block carries over into the next: a reused encoder gives what a new one
// gives, in any order of blocks.
TEST(BlockEncoder, KeepsNothingFromTheBlockBefore) {
    const bytes contents[] = {shifted_rows(320, 150, 40), repeat(test_bytes(60, 42, 9), 512),
                              repeat(test_bytes(700, 41, 6), 30000), varied_runs(30000, 43)};
    std::vector<bytes> alone;
    for (const bytes &c : contents) {
        ar2bmp::block_encoder fresh;
        alone.emplace_back();
        ASSERT_EQ(fresh.encode(template_header(), c, 320, alone.back()), ar2bmp::status::ok);
    }
    // Large, small, large, small, large: the hash table and the parse's state change size; the
    // runs fill the trees of run lengths, which the other blocks must find empty.
    for (std::size_t i : {0, 3, 1, 2, 3, 1, 0, 2}) {
        bytes block;
        ASSERT_EQ(shared().encoder.encode(template_header(), contents[i], 320, block),
                  ar2bmp::status::ok);
        EXPECT_EQ(block, alone[i]) << "block " << i;
    }
}

TEST(BlockEncoder, RefusesContentBeyondTheDecodeBuffer) {
    bytes block = {1, 2, 3};
    bytes content(ar2bmp::decode_capacity - 11, 0);
    EXPECT_EQ(shared().encoder.encode(template_header(), content, 4, block),
              ar2bmp::status::too_large);
}

TEST(BlockEncoder, StoresOnATie) {
    // 101 bytes that never repeat, then a run: the stream is the 101 literals and one run
    // operation of 3 bytes, so the compressed block takes 20 + 104 = 124 bytes. Stored, 12 +
    // 101 + run bytes, rounded up to 4: 124 for a run of 8 to 11 bytes, 128 for 12. On a tie
    // the block is stored.
    for (std::size_t run : {8u, 11u, 12u}) {
        SCOPED_TRACE(run);
        bytes content;
        for (std::uint8_t v = 1; v <= 101; ++v)
            content.push_back(v);
        content.insert(content.end(), run, 0);
        bytes block = round_trip(content, 320, template_header());
        EXPECT_EQ(block.size(), 124u);
        EXPECT_EQ(block[12] == 0x43, run == 12);
    }
}

// The shortest stream by a plain dynamic program: at every position every operation, at
// every distance (the length of the match at each distance is kept from the position after),
// every count.
std::size_t shortest_stream(const bytes &header, const bytes &content, unsigned stride) {
    bytes full = header;
    append(full, content);
    const std::size_t n = full.size();
    const std::size_t none = std::numeric_limits<std::size_t>::max();
    const std::size_t farthest = 65540;
    const std::uint16_t longest = 260; // no copy is longer
    // match[d]: bytes equal from p on and from d back, as far as longest; a copy's source
    // starts at byte 3 at the earliest.
    std::vector<std::uint16_t> match(farthest + 1, 0);
    std::vector<std::array<std::uint16_t, 5>> short_match(n + 1); // match[1..4] at each p
    std::vector<std::size_t> cost(n + 1, none);
    cost[n] = 0;
    auto best_over = [&](std::size_t p, std::size_t from, std::size_t to, std::size_t step,
                         std::size_t op) {
        std::size_t best = none;
        for (std::size_t l = from; l <= to && p + l <= n; l += step)
            if (cost[p + l] != none)
                best = std::min(best, cost[p + l] + op);
        return best;
    };
    const bytes opcodes = all_opcodes();
    const bytes backwards(full.rbegin(), full.rend()); // full[p - d] is backwards[n - 1 - p + d]
    for (std::size_t p = n; p-- > 12;) {
        std::size_t reach = std::min(farthest, p - 3);
        const std::uint8_t *source = backwards.data() + (n - 1 - p);
        const std::uint8_t here = full[p];
        for (std::size_t d = 1; d <= reach; ++d) {
            std::uint16_t longer = match[d] < longest ? match[d] + 1 : longest;
            match[d] = source[d] == here ? longer : 0;
        }
        std::uint16_t near = 0, far = 0;
        for (std::size_t d = 4; d <= std::min<std::size_t>(259, reach); ++d)
            near = std::max(near, match[d]);
        for (std::size_t d = 5; d <= reach; ++d)
            far = std::max(far, match[d]);
        for (std::size_t d = 1; d <= 4; ++d)
            short_match[p][d] = d <= reach ? match[d] : 0;
        bool op = std::find(opcodes.begin(), opcodes.end(), full[p]) != opcodes.end();
        std::size_t best = cost[p + 1] + (op ? 2 : 1);
        const std::size_t run_cost[5] = {0, 3, 4, 5, 6};
        const std::size_t run_min[5] = {0, 4, 3, 2, 2};
        for (std::size_t k = 1; k <= 4; ++k) {
            std::size_t periodic = k + (p + k < n ? short_match[p + k][k] : 0);
            // short_match stops at 260; a run of 4-byte patterns reaches 1028.
            for (std::size_t q = p + k; periodic - k == longest && q + longest < n;) {
                q += longest;
                periodic += short_match[q][k];
                if (short_match[q][k] < longest)
                    break;
            }
            std::size_t top = std::min(periodic, k * (run_min[k] + 255));
            best = std::min(best, best_over(p, k * run_min[k], top, k, run_cost[k]));
        }
        const std::size_t d = std::min(stride, 0xFFFFu);
        for (std::size_t fixed : {d, d + 1, d - 1})
            if (fixed > 0 && fixed <= reach)
                best =
                    std::min(best, best_over(p, 3, std::min<std::size_t>(258, match[fixed]), 1, 2));
        best = std::min(best, best_over(p, 4, std::min<std::size_t>(259, near), 1, 3));
        best = std::min(best, best_over(p, 5, far, 1, 4));
        cost[p] = best;
    }
    return cost[12];
}

struct optimum_case {
    const char *name;
    bytes content;
    unsigned stride;
};

// The stream length of the block for content (which starts with the marker, so that it is
// never stored), and the plain program's.
std::array<std::size_t, 2> encoded_and_shortest(const optimum_case &c) {
    bytes content = c.content;
    content.insert(content.begin(), 0x43);
    header_bytes header = template_header(2, 1);
    bytes block = round_trip(content, c.stride, header);
    bytes decoded_header(header.begin(), header.begin() + 12);
    std::memset(decoded_header.data(), 0, 3); // the size bytes are never copied from
    return {u24_at(block, 16), shortest_stream(decoded_header, content, c.stride)};
}

// Words of a small vocabulary with spaces and line ends, as text has.
bytes text_like(std::size_t total, std::uint32_t seed) {
    const char *words[] = {"the ",   "archive ", "picture ", "of ", "palette ", "row ",
                           "block ", "copy ",    "\n",       "a ",  "encoder ", "stream "};
    bytes choice = test_bytes(total, seed, 12);
    bytes out;
    for (std::size_t i = 0; out.size() < total; ++i)
        for (const char *c = words[choice[i % choice.size()]]; *c != 0; ++c)
            out.push_back(static_cast<std::uint8_t>(*c));
    out.resize(total);
    return out;
}

// A stretch copied from far back with a few bytes changed, between stretches of noise.
bytes far_repeats(std::size_t total, std::uint32_t seed) {
    bytes out = test_bytes(20000, seed);
    bytes changes = test_bytes(total, seed + 1);
    while (out.size() < total) {
        std::size_t from = out.size() - 20000 + changes[out.size()] * 50;
        for (std::size_t i = 0; i < 3000 && out.size() < total; ++i) {
            std::uint8_t v = out[from + i];
            out.push_back(changes[out.size()] < 3 ? changes[out.size()] : v);
        }
        append(out, test_bytes(std::min<std::size_t>(500, total - out.size()), seed + 2, 7));
    }
    out.resize(total);
    return out;
}

// The parse against the plain program on content of every shape, up to 64 KiB.
TEST(BlockEncoder, FindsTheShortestStream) {
    const std::size_t large = 65536 - 1; // with the marker before it
    const std::size_t half = large / 2;  // the plain program takes a quarter of the time
    const optimum_case cases[] = {
        {"two symbols", test_bytes(300, 20, 2), 5},
        {"three symbols", test_bytes(300, 21, 3), 7},
        {"four symbols", test_bytes(3000, 22, 4), 9},
        {"rows of 12", shifted_rows(12, 25, 23), 12},
        {"rows of 17", shifted_rows(17, 15, 24), 17},
        {"rows of 40", shifted_rows(40, 12, 32), 40},
        {"rows of 64, few values", shifted_rows(64, 8, 33), 64},
        {"periods", repeat({1, 2, 3, 1, 2, 1, 0xD7, 0xD7, 0xD7, 0xD7, 0xD7}, 280), 4},
        {"header reuse", {0xA4, 0xA5, 0xA6, 0xA7, 2, 1, 0xA5, 0xA6, 0xA7, 2, 1, 4}, 3},
        {"runs and rows", repeat(concat_runs(), 5000), 50},
        {"runs of every length", varied_runs(20000, 46), 100},
        {"long runs", repeat({5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 6}, 3000),
         7},
        {"noise", test_bytes(large, 40), 320},
        {"noise of 16 values", test_bytes(half, 41, 16), 256},
        {"opcodes and noise", repeat(all_opcodes(), 2000), 11},
        {"rows of 320", shifted_rows(320, large / 320, 42), 320},
        {"rows of 1000", shifted_rows(1000, 60, 43), 1000},
        {"text", text_like(half, 44), 80},
        {"far repeats", far_repeats(half, 45), 640},
    };
    for (const optimum_case &c : cases) {
        SCOPED_TRACE(c.name);
        std::array<std::size_t, 2> lengths = encoded_and_shortest(c);
        EXPECT_EQ(lengths[0], lengths[1]);
    }
}

} // namespace
