// The block decoder on blocks laid into an archive with stale bytes behind its end, through
// the library's block decoder.
#include "archive/block_decoder.h"
#include "tests/fixture.h"

#include <cstring>
#include <gtest/gtest.h>
#include <set>

namespace {

constexpr std::size_t decode_buffer_size = ar2bmp::decode_capacity;

// The archive's storage is larger than the archive: past its end lie bytes that must never
// show through.
struct loaded_archive {
    bytes storage = bytes(ar2bmp::archive_capacity);
    std::size_t length = 0;
    ar2bmp::detail::block_decoder decoder;
    ar2bmp::detail::block_decoder::block last;
};

loaded_archive &loaded() {
    static loaded_archive a;
    return a;
}

void load_archive(const bytes &data) {
    loaded_archive &a = loaded();
    std::memset(a.storage.data(), 0x99, a.storage.size());
    std::memcpy(a.storage.data(), data.data(), data.size());
    a.length = data.size();
}

struct decoded_block {
    bytes content; // what the block produced after its 12 header bytes
    std::int32_t consumed;
};

decoded_block decode_at(std::size_t source) {
    loaded_archive &a = loaded();
    a.last = a.decoder.decode(std::span<const std::uint8_t>(a.storage.data(), a.length), source);
    EXPECT_GE(a.last.output.size(), 12u);
    EXPECT_LE(a.last.output.size(), decode_buffer_size);
    return {bytes(a.last.output.begin() + 12, a.last.output.end()), a.last.consumed};
}

// The 12 header bytes of the block decoded last.
bytes decoded_header() {
    const auto &out = loaded().last.output;
    return bytes(out.begin(), out.begin() + 12);
}

struct stream_case {
    const char *name;
    unsigned stride;
    bytes stream;
    bytes expected;
};

// The header bytes the fixture writes before every stream's output: size 0xBEEF, five filler
// bytes, w = 0x0102, h = 0x0304.
const bytes header = block_header(0xBEEF, 0x0102, 0x0304);

bytes repeat(const bytes &pattern, std::size_t times) {
    bytes out;
    for (std::size_t i = 0; i < times; ++i)
        append(out, pattern);
    return out;
}

bytes concat(std::initializer_list<bytes> parts) {
    bytes out;
    for (const bytes &p : parts)
        append(out, p);
    return out;
}

const stream_case stream_cases[] = {
    {"worked example",
     4,
     {0x41, 0x42, 0x43, 0x44, 0xD7, 0x00, 0xD2, 0x55, 0x01, 0xD0, 0xD7},
     {0x41, 0x42, 0x43, 0x44, 0x41, 0x42, 0x43, 0x55, 0x55, 0x55, 0x55, 0x55, 0xD7}},
    {"empty stream", 4, {}, {}},
    {"plain literals 0xD1 0xD5 0xE4 0xE5 and the rest",
     4,
     {0xD1, 0xD5, 0xE4, 0xE5, 0x00, 0xCF, 0xD9, 0xE1, 0xE7, 0xFF},
     {0xD1, 0xD5, 0xE4, 0xE5, 0x00, 0xCF, 0xD9, 0xE1, 0xE7, 0xFF}},
    {"escape lets every opcode through",
     4,
     {0xD0, 0xD0, 0xD0, 0xD2, 0xD0, 0xE6, 0xD0, 0x41},
     {0xD0, 0xD2, 0xE6, 0x41}},
    {"0xD2 run of n + 4",
     4,
     {0xD2, 0x07, 0x00, 0xD2, 0x09, 0xFF},
     concat({bytes(4, 7), bytes(259, 9)})},
    {"0xD3 pair n + 3 times", 4, {0xD3, 0x01, 0x02, 0x00}, repeat({1, 2}, 3)},
    {"0xD4 triple n + 2 times", 4, {0xD4, 0x01, 0x02, 0x03, 0x01}, repeat({1, 2, 3}, 3)},
    {"0xD6 quadruple n + 2 times",
     4,
     {0xD6, 0x01, 0x02, 0x03, 0x04, 0x00},
     repeat({1, 2, 3, 4}, 2)},
    {"0xD7 from D back, overlapping",
     2,
     {0x0A, 0x0B, 0xD7, 0x02},
     {0x0A, 0x0B, 0x0A, 0x0B, 0x0A, 0x0B, 0x0A}},
    {"0xD8 from D + 1 back", 4, {1, 2, 3, 4, 5, 0xD8, 0x01}, {1, 2, 3, 4, 5, 1, 2, 3, 4}},
    {"0xE2 from D - 1 back", 4, {1, 2, 3, 0xE2, 0x00}, {1, 2, 3, 1, 2, 3}},
    {"0xE3 0 0 copies four from four back",
     9,
     {1, 2, 3, 4, 0xE3, 0x00, 0x00},
     repeat({1, 2, 3, 4}, 2)},
    {"0xE3 overlapping from o + 4 back",
     9,
     {1, 2, 3, 4, 5, 6, 0xE3, 0x02, 0x01},
     {1, 2, 3, 4, 5, 6, 1, 2, 3, 4, 5}},
    {"0xE6 0 0 0 copies five from five back",
     9,
     {1, 2, 3, 4, 5, 0xE6, 0x00, 0x00, 0x00},
     repeat({1, 2, 3, 4, 5}, 2)},
    {"0xE6 16-bit distance", 9,
     concat({bytes{0xD2, 0x11, 0xFF, 0xD2, 0x22, 0xFF, 0xE6, 0x01, 0x01, 0x01}}),
     concat({bytes(259, 0x11), bytes(259, 0x22), bytes(3, 0x11), bytes(3, 0x22)})},
    {"distance 1 repeats the last byte", 1, {0x33, 0xD7, 0x02}, bytes(6, 0x33)},
    {"a back-reference reads the header", 12, {0xD7, 0x00}, {header[0], header[1], header[2]}},
};

// The block for a test stream starts here, after some bytes that are not its own.
constexpr std::size_t block_start = 100;

bytes archive_with_block(const bytes &block) {
    bytes data(block_start, 0x5A);
    append(data, block);
    return data;
}

// Plain literals after a stream put its operations far from the end of the file's data,
// where the decoder reads their operands in place; without them the last ones are near it,
// where their operands are copied out first.
const bytes literal_tail = {0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68};

TEST(DecodeBlock, StreamCases) {
    for (const stream_case &c : stream_cases) {
        for (const bytes &tail : {bytes{}, literal_tail}) {
            SCOPED_TRACE(std::string(c.name) + (tail.empty() ? "" : ", then literals"));
            bytes stream = concat({c.stream, tail});
            bytes expected = concat({c.expected, tail});
            load_archive(
                archive_with_block(compressed_block_of_stream(stream, c.stride, 0x0102, 0x0304)));
            decoded_block d = decode_at(block_start);
            EXPECT_EQ(d.content, expected);
            EXPECT_EQ(d.consumed, static_cast<std::int32_t>((20 + stream.size() + 3) / 4 * 4));
            EXPECT_EQ(decoded_header(), header) << "header copied as it stands";
            // The fixture's plain reference expansion agrees, so it can judge larger streams.
            bytes reference = expand_stream(header, stream, c.stride);
            EXPECT_EQ(bytes(reference.begin() + 12, reference.end()), expected);
        }
    }
}

TEST(DecodeBlock, ConsumedRoundsTheStreamEndUpToFour) {
    struct row {
        std::size_t length;
        std::int32_t consumed;
    };
    for (row r : {row{0, 20}, row{1, 24}, row{43, 64}, row{44, 64}, row{45, 68}}) {
        load_archive(archive_with_block(compressed_block_of_stream(bytes(r.length, 0x41), 4)));
        EXPECT_EQ(decode_at(block_start).consumed, r.consumed) << r.length;
    }
}

TEST(DecodeBlock, StoredBlocks) {
    struct row {
        std::uint32_t size;
        std::size_t content;
        std::int32_t consumed;
    };
    // Sizes below 12 hold no content; their length still rounds up to four.
    for (row r :
         {row{12, 0, 12}, row{41, 29, 44}, row{524, 512, 524}, row{5, 0, 8}, row{0, 0, 0}}) {
        bytes block = block_header(r.size, 1, 2);
        block.push_back(0x11); // not the compressed marker
        append(block, test_bytes(600, r.size));
        load_archive(archive_with_block(block));
        decoded_block d = decode_at(block_start);
        EXPECT_EQ(d.content,
                  bytes(block.begin() + 12, block.begin() + 12 + static_cast<long>(r.content)))
            << r.size;
        EXPECT_EQ(d.consumed, r.consumed) << r.size;
    }
}

TEST(DecodeBlock, StoredBlockPastTheFileReadsZeros) {
    bytes block = block_header(12 + 100, 0, 0);
    append(block, bytes(40, 0x21));
    load_archive(archive_with_block(block));
    decoded_block d = decode_at(block_start);
    EXPECT_EQ(d.content, concat({bytes(40, 0x21), bytes(60, 0)}));
    EXPECT_EQ(d.consumed, 112);
}

TEST(DecodeBlock, StoredBlockLargerThanTheBufferIsCut) {
    bytes block = block_header(0xFFFFFF, 0, 0);
    block.push_back(0x01);
    load_archive(archive_with_block(block));
    decoded_block d = decode_at(block_start);
    EXPECT_EQ(d.content.size(), decode_buffer_size - 12);
    EXPECT_EQ(d.consumed, 0x1000000);
}

TEST(DecodeBlock, OutputPastTheBufferIsCutAndTheStreamStillRead) {
    // Each 0xD2 0x00 0xFF writes 259 bytes; 4000 of them would pass the buffer's end.
    bytes stream = repeat({0xD2, 0x00, 0xFF}, 4000);
    append(stream, {0xE6, 0xFF, 0xFF, 0xFF, 0xD7, 0xFF, 0x41});
    load_archive(archive_with_block(compressed_block_of_stream(stream, 1000)));
    decoded_block d = decode_at(block_start);
    EXPECT_EQ(d.content.size(), decode_buffer_size - 12);
    EXPECT_EQ(d.consumed, static_cast<std::int32_t>((20 + stream.size() + 3) / 4 * 4));
}

TEST(DecodeBlock, EdgesOfTheBuffer) {
    // Fill to exactly the end, then one byte more, then a copy that would run over.
    std::size_t content = decode_buffer_size - 12;
    struct row {
        const char *name;
        bytes tail;
        std::size_t size;
    };
    bytes fill = repeat({0xD2, 0x01, 0xFF}, content / 259);
    std::size_t rest = content - content / 259 * 259;
    for (row r : {row{"exact", {}, content}, row{"one more", {0x42}, content},
                  row{"copy over the end", {0xE6, 0x00, 0x01, 0xFF}, content}}) {
        bytes stream = fill;
        append(stream, bytes(rest, 0x43));
        append(stream, r.tail);
        load_archive(archive_with_block(compressed_block_of_stream(stream, 3)));
        decoded_block d = decode_at(block_start);
        EXPECT_EQ(d.content.size(), r.size) << r.name;
        EXPECT_EQ(d.content.back(), 0x43) << r.name;
    }
}

TEST(DecodeBlock, ReferencesBeforeTheStartReadZeros) {
    struct row {
        const char *name;
        unsigned stride;
        bytes stream;
        bytes expected;
    };
    const row rows[] = {
        {"wholly before", 4, {0xE6, 0xFF, 0x00, 0x00}, bytes(5, 0)},
        {"partly before",
         4,
         {0x61, 0xE3, 0x0C, 0x01},
         concat({{0x61}, bytes(3, 0), {header[0], header[1]}})},
        {"stride 0 names the byte being written", 0, {0x61, 0xD7, 0x00}, {0x61, 0, 0, 0}},
        {"stride 1 minus 1 names it too", 1, {0x61, 0xE2, 0x00}, {0x61, 0, 0, 0}},
    };
    for (const row &r : rows) {
        for (const bytes &tail : {bytes{}, literal_tail}) {
            load_archive(
                archive_with_block(compressed_block_of_stream(concat({r.stream, tail}), r.stride)));
            EXPECT_EQ(decode_at(block_start).content, concat({r.expected, tail}))
                << r.name << (tail.empty() ? "" : ", then literals");
        }
    }
}

TEST(DecodeBlock, OperandsPastTheStreamAreReadAsTheyStand) {
    // The stream's length says 1, but its 0xD2 takes the next two bytes of the file.
    bytes block = compressed_block_of_stream({0xD2}, 4);
    block.resize(21);
    append(block, {0x07, 0x03, 0x99});
    load_archive(archive_with_block(block));
    decoded_block d = decode_at(block_start);
    EXPECT_EQ(d.content, bytes(7, 0x07));
    EXPECT_EQ(d.consumed, 24);
}

TEST(DecodeBlock, OperandsPastTheFileReadZeros) {
    // The last byte of the file is an opcode: its operands read as 0, and stale bytes behind
    // the file never show.
    bytes block = compressed_block_of_stream({0x41, 0xD6}, 4);
    block.resize(22);
    load_archive(archive_with_block(block));
    decoded_block d = decode_at(block_start);
    EXPECT_EQ(d.content, concat({{0x41}, bytes(8, 0)}));
    EXPECT_EQ(d.consumed, 28);
}

TEST(DecodeBlock, StreamPastTheFileEndsQuickly) {
    // A stream of 16 MiB of which only three bytes exist: the rest reads as zeros, literals.
    bytes block = compressed_block_of_stream({}, 4);
    block[16] = block[17] = block[18] = 0xFF;
    append(block, {0x41, 0x42, 0x43});
    load_archive(archive_with_block(block));
    decoded_block d = decode_at(block_start);
    EXPECT_EQ(d.content.size(), decode_buffer_size - 12);
    EXPECT_EQ(bytes(d.content.begin(), d.content.begin() + 5), bytes({0x41, 0x42, 0x43, 0, 0}));
    EXPECT_EQ(d.consumed, 20 + 0xFFFFFF + 1);
}

TEST(DecodeBlock, HeaderPastTheFileReadsZeros) {
    load_archive({0, 0, 0, 0, 0x0C, 0, 0, 0x31, 0x31, 0x31});
    decoded_block d = decode_at(4);
    EXPECT_EQ(decoded_header(), concat({{0x0C, 0, 0, 0x31, 0x31, 0x31}, bytes(6, 0)}));
    EXPECT_TRUE(d.content.empty());
    EXPECT_EQ(d.consumed, 12);
}

// The operations a stream uses, walking it by each opcode's operand count.
std::set<unsigned> operations_of(const bytes &stream) {
    std::set<unsigned> seen;
    for (std::size_t i = 0; i < stream.size();) {
        unsigned op = stream[i++];
        std::size_t operands = 0;
        switch (op) {
        case 0xD0:
        case 0xD7:
        case 0xD8:
        case 0xE2:
            operands = 1;
            break;
        case 0xD2:
        case 0xE3:
            operands = 2;
            break;
        case 0xD3:
        case 0xE6:
            operands = 3;
            break;
        case 0xD4:
            operands = 4;
            break;
        case 0xD6:
            operands = 5;
            break;
        default:
            continue;
        }
        seen.insert(op);
        i += operands;
    }
    return seen;
}

TEST(DecodeBlock, EncoderRoundTrips) {
    struct row {
        const char *name;
        bytes content;
        unsigned stride;
        encoder_options options;
    };
    bytes rows_of_stripes;
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 200; ++x)
            rows_of_stripes.push_back(static_cast<std::uint8_t>((x / 7 + y / 3) * 37 % 251));
    // Rows that are the row above shifted by one pixel, either way: stride +-1 copies.
    bytes noise = test_bytes(512, 4);
    bytes diagonals;
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 64; ++x)
            diagonals.push_back(noise[static_cast<std::size_t>(y < 20 ? x + y : 64 + x - y)]);
    bytes short_patterns;
    for (int i = 0; i < 30; ++i)
        append(short_patterns, concat({repeat({1, 2}, 5), repeat({7, 8, 9}, 3), test_bytes(3, i)}));
    const row rows[] = {
        {"noise", test_bytes(5000, 1), 64, {}},
        {"diagonals", diagonals, 64, {}},
        {"short patterns", short_patterns, 64, {}},
        {"opcode bytes", test_bytes(3000, 2, 24), 16, {}},
        {"stripes, stride = row", rows_of_stripes, 200, {}},
        {"literals only", test_bytes(4000, 3, 8), 8, {false, false}},
        {"runs only",
         concat({bytes(1000, 0xD2), repeat({1, 2}, 400), repeat({0xE6, 0xD7, 3}, 300)}),
         4,
         {true, false}},
    };
    std::set<unsigned> operations;
    for (const row &r : rows) {
        bytes block = compressed_block(r.content, r.stride, 0, 0, r.options);
        load_archive(archive_with_block(block));
        EXPECT_EQ(decode_at(block_start).content, r.content) << r.name;
        for (unsigned op : operations_of(bytes(block.begin() + 20, block.end())))
            operations.insert(op);
    }
    // The encoder reaches every operation, so fixtures built with it exercise them all.
    EXPECT_EQ(operations,
              std::set<unsigned>({0xD0, 0xD2, 0xD3, 0xD4, 0xD6, 0xD7, 0xD8, 0xE2, 0xE3, 0xE6}));
}

} // namespace
