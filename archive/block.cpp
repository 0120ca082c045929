// The block decoder: expands one stored or compressed block into the decode buffer.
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
//   0xD0 x              x once (lets the opcode bytes through as data)
//   0xD2 v n            v, n + 4 times
//   0xD3 a b n          a b, n + 3 times
//   0xD4 a b c n        a b c, n + 2 times
//   0xD6 a b c d n      a b c d, n + 2 times
//   0xD7 n              n + 3 bytes from D back
//   0xD8 n              n + 3 bytes from D + 1 back
//   0xE2 n              n + 3 bytes from D - 1 back
//   0xE3 o n            n + 4 bytes from o + 4 back
//   0xE6 lo hi n        n + 5 bytes from lo + 256 * hi + 5 back
//   any other byte      itself, once
// Distances count back from the output position in the decode buffer, header included, and a
// copy goes forward byte by byte, so a distance below the count repeats the latest bytes.
//
// Bounds, decided once per operation: output that would pass the end of the decode buffer is cut
// off there (the stream is still read to the end, so the block's length stays right); a copy
// reads zeros for the part of it that lies before position 0, and a distance of 0 or less
// (a stride of 0 or 1 with 0xD7/0xE2) names bytes not yet written, which read as zeros too.
#include "archive/walk.h"

#include <cassert>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace ar2bmp::detail {
namespace {

constexpr std::size_t stream_start = 20;     // operation stream's offset in a compressed block
constexpr unsigned compressed_marker = 0x43; // "C" at offset 12

struct block_state {
    archive_view in;     // a copy: one indirection less on every read
    std::size_t in_pos;  // archive position of the next stream byte
    std::size_t in_end;  // archive position where the operation stream ends
    std::uint8_t *out;   // the decode buffer, decode_capacity bytes
    std::size_t out_pos; // bytes of out written so far
    std::int64_t stride; // D
};

std::size_t round_up_4(std::size_t n) {
    return (n + 3) & ~static_cast<std::size_t>(3);
}

// Cuts an operation's output to what is left of the decode buffer.
std::size_t fit(const block_state &s, std::size_t count) {
    std::size_t room = decode_capacity - s.out_pos;
    return count > room ? room : count;
}

// With dest[0, period) already written, fills dest[period, total) so that the bytes repeat
// with that period; each memcpy source lies wholly before its destination.
void replicate(unsigned char *dest, std::size_t period, std::size_t total) {
    std::size_t done = period;
    while (done < total) {
        std::size_t chunk = done < total - done ? done : total - done;
        std::memcpy(dest + done, dest, chunk);
        done += chunk;
    }
}

void put_literal(block_state &s, unsigned value) {
    if (s.out_pos < decode_capacity)
        s.out[s.out_pos++] = static_cast<unsigned char>(value);
}

void put_zeros(block_state &s, std::size_t count) {
    count = fit(s, count);
    std::memset(s.out + s.out_pos, 0, count);
    s.out_pos += count;
}

// Writes a pattern of size bytes, repeats times over.
void put_run(block_state &s, const unsigned char *pattern, std::size_t size, std::size_t repeats) {
    std::size_t count = fit(s, size * repeats);
    unsigned char *dest = s.out + s.out_pos;
    if (size == 1) {
        std::memset(dest, pattern[0], count);
    } else {
        std::memcpy(dest, pattern, count < size ? count : size);
        replicate(dest, size, count);
    }
    s.out_pos += count;
}

// Copies count bytes from distance bytes back.
void put_copy(block_state &s, std::int64_t distance, std::size_t count) {
    if (distance <= 0) {
        put_zeros(s, count);
        return;
    }
    std::size_t back = static_cast<std::size_t>(distance);
    if (back > s.out_pos) {
        std::size_t before_start = back - s.out_pos;
        std::size_t zeros = count < before_start ? count : before_start;
        put_zeros(s, zeros);
        count -= zeros;
    }
    count = fit(s, count);
    if (count == 0)
        return;
    assert(back <= s.out_pos);
    // The bytes from distance back, followed by the copy, form one stretch of period distance.
    replicate(s.out + s.out_pos - back, back, back + count);
    s.out_pos += count;
}

// The longest operation: 0xD6, its four pattern bytes and its count.
constexpr std::size_t longest_operation = 6;

// Runs the operation whose opcode (one of the ten) is op[0], with its operands at op[1] on;
// returns its length in stream bytes. The five copies share one call of put_copy.
std::size_t run_operation(block_state &s, const unsigned char *op) {
    std::int64_t distance = 0;
    std::size_t count = 0;
    std::size_t length = 2;
    switch (op[0]) {
    case 0xD0:
        put_literal(s, op[1]);
        return 2;
    case 0xD2:
        put_run(s, op + 1, 1, op[2] + 4u);
        return 3;
    case 0xD3:
        put_run(s, op + 1, 2, op[3] + 3u);
        return 4;
    case 0xD4:
        put_run(s, op + 1, 3, op[4] + 2u);
        return 5;
    case 0xD6:
        put_run(s, op + 1, 4, op[5] + 2u);
        return 6;
    case 0xD7:
        distance = s.stride;
        count = op[1] + 3u;
        break;
    case 0xD8:
        distance = s.stride + 1;
        count = op[1] + 3u;
        break;
    case 0xE2:
        distance = s.stride - 1;
        count = op[1] + 3u;
        break;
    case 0xE3:
        distance = op[1] + 4;
        count = op[2] + 4u;
        length = 3;
        break;
    default: // 0xE6
        distance = op[1] + 256 * op[2] + 5;
        count = op[3] + 5u;
        length = 4;
        break;
    }
    put_copy(s, distance, count);
    return length;
}

// The opcode bytes that start an operation; every other byte is a literal of itself.
struct operation_table {
    bool starts[256];
};

constexpr operation_table make_operation_table() {
    operation_table t{};
    for (unsigned op : {0xD0u, 0xD2u, 0xD3u, 0xD4u, 0xD6u, 0xD7u, 0xD8u, 0xE2u, 0xE3u, 0xE6u})
        t.starts[op] = true;
    return t;
}

constexpr operation_table operations = make_operation_table();

// Which of the 16 bytes at in lie in 0xD0-0xE6, the range of every opcode, one bit a byte;
// without SSE2, all of them, so that each byte is looked up.
unsigned maybe_opcodes(const unsigned char *in) {
#ifdef __SSE2__
    __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in));
    __m128i above = _mm_sub_epi8(bytes, _mm_set1_epi8(static_cast<char>(0xD0)));
    __m128i in_range = _mm_cmpeq_epi8(_mm_min_epu8(above, _mm_set1_epi8(0x16)), above);
    return static_cast<unsigned>(_mm_movemask_epi8(in_range));
#else
    (void)in;
    return 0xFFFF;
#endif
}

// Copies the stretch of plain literals at the input position in one piece, as far as the
// stream and the file's data go. Sixteen bytes at a time are passed over when none of them
// can be an opcode.
void put_plain_literals(block_state &s) {
    const unsigned char *in = nullptr;
    std::size_t available = s.in.bytes_from(s.in_pos, in);
    std::size_t limit = s.in_end - s.in_pos < available ? s.in_end - s.in_pos : available;
    std::size_t count = 0;
    while (count < limit) {
        if (limit - count >= 16) {
            unsigned candidates = maybe_opcodes(in + count);
            if (candidates == 0) {
                count += 16;
                continue;
            }
            count += static_cast<std::size_t>(__builtin_ctz(candidates));
        }
        if (operations.starts[in[count]])
            break;
        ++count;
    }
    std::size_t kept = fit(s, count);
    std::memcpy(s.out + s.out_pos, in, kept);
    s.out_pos += kept;
    s.in_pos += count;
}

void run_stream(block_state &s) {
    unsigned char spare[longest_operation];
    while (s.in_pos < s.in_end) {
        const unsigned char *in = nullptr;
        std::size_t available = s.in.bytes_from(s.in_pos, in);
        if (available == 0) {
            // The rest of the stream lies past the file: each byte reads as 0, a plain literal.
            put_zeros(s, s.in_end - s.in_pos);
            s.in_pos = s.in_end;
        } else if (!operations.starts[in[0]]) {
            put_plain_literals(s);
        } else {
            // The operands are read as they stand, even past the stream's end; near the end
            // of the file's data they are copied out first, with zeros past it.
            if (available < longest_operation) {
                s.in.copy(spare, s.in_pos, longest_operation);
                in = spare;
            }
            s.in_pos += run_operation(s, in);
        }
    }
}

} // namespace

std::size_t decode_block(const archive_view &in, std::size_t source, std::uint8_t *decoded,
                         std::int32_t &consumed) {
    in.copy(decoded, source, block_header_size);
    if (in.u8(source + block_header_size) != compressed_marker) {
        std::size_t size = in.u24(source);
        std::size_t content = size > block_header_size ? size - block_header_size : 0;
        std::size_t room = decode_capacity - block_header_size;
        std::size_t count = content < room ? content : room;
        in.copy(decoded + block_header_size, source + block_header_size, count);
        consumed = static_cast<std::int32_t>(round_up_4(size));
        return block_header_size + count;
    }
    block_state s{in, source + stream_start, 0, decoded, block_header_size, in.u16(source + 14)};
    s.in_end = s.in_pos + in.u24(source + 16);
    run_stream(s);
    // Operands of the last operation may lie past the stream's end; they count as the block's.
    consumed = static_cast<std::int32_t>(round_up_4(s.in_pos - source));
    return s.out_pos;
}

} // namespace ar2bmp::detail
