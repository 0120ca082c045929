// The block code: the layout of a block and the ten operations of its operation stream, in
// one table that the decoder dispatches on and scans literals by (and that an encoder can
// price and emit by).
//
// Block layout (offsets from the block's first byte, little-endian):
//    0  3  block size, header included (used by stored blocks only)
//    3  5  not interpreted
//    8  2  pixel blocks: row length in units of two bytes
//   10  2  pixel blocks: number of rows
//   12  1  0x43 ("C") marks a compressed block; anything else a stored one
// Bytes 0-11 are the block header and go to the decode buffer unchanged. A stored block's content
// runs from offset 12 to the block size. A compressed block continues:
//   13  1  not interpreted
//   14  2  stride D
//   16  3  length L of the operation stream
//   19  1  not interpreted
//   20  L  operations: an opcode byte, then its operands
//
// An operation is either a run (its pattern bytes follow the opcode and are written count
// times over) or a copy (count bytes from a distance back). The count is the operation's last
// byte plus the bias; 0xD0, which lets an opcode byte through as data, has no count byte and
// writes its one byte once. Every byte that is no opcode is a literal of itself.
// Distances count back from the output position in the decode buffer, header included, and a
// copy goes forward byte by byte, so a distance below the count repeats the latest bytes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ar2bmp::detail {

constexpr std::size_t block_header_size = 12; // copied to the start of the decode buffer
constexpr std::size_t stream_start = 20;      // operation stream's offset in a compressed block
constexpr unsigned compressed_marker = 0x43;  // "C" at offset 12

// A block takes a multiple of 4 bytes: the next one starts at the decoder's count rounded up.
constexpr std::size_t round_up_4(std::size_t n) {
    return (n + 3) & ~std::size_t{3};
}

enum class distance_rule : std::uint8_t {
    none,      // a run: no distance
    stride,    // D + bias
    operand8,  // the byte after the opcode + bias
    operand16, // the two bytes after the opcode, low byte first, + bias
};

struct block_operation {
    std::uint8_t opcode;
    std::uint8_t length;       // stream bytes, opcode included
    std::uint8_t pattern_size; // a run's pattern bytes after the opcode; 0 for a copy
    std::uint8_t count_bias;   // added to the count byte (0xD0: the count itself)
    distance_rule distance;
    std::int8_t distance_bias;
};

// opcode, length, pattern, count bias, distance rule and bias    stream bytes    writes
constexpr block_operation block_operations[] = {
    {0xD0, 2, 1, 1, distance_rule::none, 0},      // D0 x            x once
    {0xD2, 3, 1, 4, distance_rule::none, 0},      // D2 v n          v, n + 4 times
    {0xD3, 4, 2, 3, distance_rule::none, 0},      // D3 a b n        a b, n + 3 times
    {0xD4, 5, 3, 2, distance_rule::none, 0},      // D4 a b c n      a b c, n + 2 times
    {0xD6, 6, 4, 2, distance_rule::none, 0},      // D6 a b c d n    a b c d, n + 2 times
    {0xD7, 2, 0, 3, distance_rule::stride, 0},    // D7 n            n + 3 bytes from D back
    {0xD8, 2, 0, 3, distance_rule::stride, 1},    // D8 n            n + 3 from D + 1 back
    {0xE2, 2, 0, 3, distance_rule::stride, -1},   // E2 n            n + 3 from D - 1 back
    {0xE3, 3, 0, 4, distance_rule::operand8, 4},  // E3 o n          n + 4 from o + 4 back
    {0xE6, 4, 0, 5, distance_rule::operand16, 5}, // E6 lo hi n      n + 5 from lo + 256 hi + 5
};

constexpr std::size_t block_operation_count = sizeof block_operations / sizeof block_operations[0];

static_assert(block_operation_count == 10);

// Whether op has a count byte (its last); 0xD0 has none.
constexpr bool has_count_byte(const block_operation &op) {
    std::size_t operands = op.distance == distance_rule::operand8    ? 1
                           : op.distance == distance_rule::operand16 ? 2
                                                                     : 0;
    return op.length > 1 + op.pattern_size + operands;
}

// The longest operation, in stream bytes.
constexpr std::size_t longest_operation = [] {
    std::size_t longest = 0;
    for (const block_operation &op : block_operations)
        longest = op.length > longest ? op.length : longest;
    return longest;
}();

// For every byte, 1 + the index of the operation it starts in block_operations, or 0 for a
// literal.
struct operation_index {
    std::uint8_t of[256];
};

constexpr operation_index make_operation_index() {
    operation_index t{};
    for (std::size_t i = 0; i < block_operation_count; ++i)
        t.of[block_operations[i].opcode] = static_cast<std::uint8_t>(i + 1);
    return t;
}

constexpr operation_index operation_of = make_operation_index();

// Whether a byte of a stream starts an operation; any other byte is a literal.
constexpr bool starts_operation(std::uint8_t byte) {
    return operation_of.of[byte] != 0;
}

// The lowest and highest opcode: bytes outside them are literals.
constexpr unsigned lowest_opcode = [] {
    unsigned low = 255;
    for (const block_operation &op : block_operations)
        low = op.opcode < low ? op.opcode : low;
    return low;
}();
constexpr unsigned highest_opcode = [] {
    unsigned high = 0;
    for (const block_operation &op : block_operations)
        high = op.opcode > high ? op.opcode : high;
    return high;
}();

} // namespace ar2bmp::detail
