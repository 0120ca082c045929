// The block decoder: expands one stored or compressed block into decode_buffer.
//
// Block layout (offsets from the block's first byte, little-endian):
//    0  3  block size, header included (used by stored blocks only)
//    3  5  not interpreted
//    8  2  pixel blocks: row length in units of two bytes
//   10  2  pixel blocks: number of rows
//   12  1  0x43 ("C") marks a compressed block; anything else a stored one
// Bytes 0-11 are the block header and go to decode_buffer unchanged. A stored block's content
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
// Distances count back from the output position in decode_buffer, header included, and a
// copy goes forward byte by byte, so a distance below the count repeats the latest bytes.
//
// Bounds, decided once per operation (or once per stretch of operations far from every bound,
// see run_far_from_bounds): output that would pass the end of decode_buffer is cut
// off there (the stream is still read to the end, so the block's length stays right); a copy
// reads zeros for the part of it that lies before position 0, and a distance of 0 or less
// (a stride of 0 or 1 with 0xD7/0xE2) names bytes not yet written, which read as zeros too.
#include "archive/archive.h"
#include "archive/reader.h"
#include "common/state.h"

#include <cassert>
#include <cstring>

constexpr std::size_t block_header_size = 12;
constexpr std::size_t stream_start = 20;     // operation stream's offset in a compressed block
constexpr unsigned compressed_marker = 0x43; // "C" at offset 12

struct block_state {
    std::size_t in_pos;  // archive position of the next stream byte
    std::size_t in_end;  // archive position where the operation stream ends
    std::size_t out_pos; // bytes of decode_buffer written so far
    std::int64_t stride; // D
};

static std::size_t round_up_4(std::size_t n) {
    return (n + 3) & ~static_cast<std::size_t>(3);
}

static unsigned next_byte(block_state &s) {
    return read_u8(s.in_pos++);
}

// Cuts an operation's output to what is left of decode_buffer.
static std::size_t fit(const block_state &s, std::size_t count) {
    std::size_t room = decode_buffer_size - s.out_pos;
    return count > room ? room : count;
}

// With dest[0, period) already written, fills dest[period, total) so that the bytes repeat
// with that period; each memcpy source lies wholly before its destination.
static void replicate(unsigned char *dest, std::size_t period, std::size_t total) {
    std::size_t done = period;
    while (done < total) {
        std::size_t chunk = done < total - done ? done : total - done;
        std::memcpy(dest + done, dest, chunk);
        done += chunk;
    }
}

static void put_literal(block_state &s, unsigned value) {
    if (s.out_pos < decode_buffer_size)
        decode_buffer[s.out_pos++] = static_cast<unsigned char>(value);
}

static void put_zeros(block_state &s, std::size_t count) {
    count = fit(s, count);
    std::memset(decode_buffer + s.out_pos, 0, count);
    s.out_pos += count;
}

// Writes a pattern of size bytes, repeats times over.
static void put_run(block_state &s, const unsigned char *pattern, std::size_t size,
                    std::size_t repeats) {
    std::size_t count = fit(s, size * repeats);
    unsigned char *dest = decode_buffer + s.out_pos;
    if (size == 1) {
        std::memset(dest, pattern[0], count);
    } else {
        std::memcpy(dest, pattern, count < size ? count : size);
        replicate(dest, size, count);
    }
    s.out_pos += count;
}

// Copies count bytes from distance bytes back.
static void put_copy(block_state &s, std::int64_t distance, std::size_t count) {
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
    replicate(decode_buffer + s.out_pos - back, back, back + count);
    s.out_pos += count;
}

// Reads a pattern's bytes, then its repeat count, and writes the run.
static void run_op(block_state &s, std::size_t size, std::size_t extra) {
    unsigned char pattern[4];
    for (std::size_t i = 0; i < size; ++i)
        pattern[i] = static_cast<unsigned char>(next_byte(s));
    std::size_t repeats = next_byte(s) + extra;
    put_run(s, pattern, size, repeats);
}

static void run_operation(block_state &s, unsigned opcode) {
    switch (opcode) {
    case 0xD0:
        put_literal(s, next_byte(s));
        break;
    case 0xD2:
        run_op(s, 1, 4);
        break;
    case 0xD3:
        run_op(s, 2, 3);
        break;
    case 0xD4:
        run_op(s, 3, 2);
        break;
    case 0xD6:
        run_op(s, 4, 2);
        break;
    case 0xD7:
        put_copy(s, s.stride, next_byte(s) + 3u);
        break;
    case 0xD8:
        put_copy(s, s.stride + 1, next_byte(s) + 3u);
        break;
    case 0xE2:
        put_copy(s, s.stride - 1, next_byte(s) + 3u);
        break;
    case 0xE3: {
        std::int64_t distance = next_byte(s) + 4;
        put_copy(s, distance, next_byte(s) + 4u);
        break;
    }
    case 0xE6: {
        std::int64_t low = next_byte(s);
        std::int64_t high = next_byte(s);
        put_copy(s, low + 256 * high + 5, next_byte(s) + 5u);
        break;
    }
    default:
        put_literal(s, opcode);
        break;
    }
}

// The opcode bytes that start an operation; every other byte is a literal of itself.
struct operation_table {
    bool starts[256];
};

static constexpr operation_table make_operation_table() {
    operation_table t{};
    for (unsigned op : {0xD0u, 0xD2u, 0xD3u, 0xD4u, 0xD6u, 0xD7u, 0xD8u, 0xE2u, 0xE3u, 0xE6u})
        t.starts[op] = true;
    return t;
}

static constexpr operation_table operations = make_operation_table();

// Copies the stretch of plain literals at the input position in one piece, as far as the
// stream and the file's data go.
static void put_plain_literals(block_state &s) {
    const unsigned char *in = nullptr;
    std::size_t available = archive_bytes_from(s.in_pos, in);
    std::size_t limit = s.in_end - s.in_pos < available ? s.in_end - s.in_pos : available;
    std::size_t count = 0;
    while (count < limit && !operations.starts[in[count]])
        ++count;
    std::size_t kept = fit(s, count);
    std::memcpy(decode_buffer + s.out_pos, in, kept);
    s.out_pos += kept;
    s.in_pos += count;
}

// Far from the ends of the stream, of the file's data and of decode_buffer, no operation can
// meet a bound: each reads at most six bytes and writes at most 4 * 257. There the operations
// run without the per-byte bounds, on local pointers that no store can change; the loop
// leaves as soon as the next operation might come near a bound, and the bounded code above
// takes over.
constexpr std::size_t longest_operation = 6;
constexpr std::size_t largest_output = 4 * 257;

static void run_far_from_bounds(block_state &s) {
    std::size_t in_limit = s.in_end < archive_length ? s.in_end : archive_length;
    if (in_limit < longest_operation)
        return;
    const std::size_t in_last = in_limit - longest_operation;
    const std::size_t out_last = decode_buffer_size - largest_output;
    const unsigned char *in = archive_buffer;
    unsigned char *out = decode_buffer;
    const std::int64_t stride = s.stride;
    std::size_t i = s.in_pos;
    std::size_t o = s.out_pos;
    while (i <= in_last && o <= out_last) {
        if (!operations.starts[in[i]]) {
            // Plain literals up to the next opcode. The scan stops short of one only at the
            // end of the data or of decode_buffer, and then the loop ends.
            std::size_t start = i;
            std::size_t stop =
                in_limit - i < decode_buffer_size - o ? in_limit : i + decode_buffer_size - o;
            do
                ++i;
            while (i < stop && !operations.starts[in[i]]);
            std::memcpy(out + o, in + start, i - start);
            o += i - start;
            if (i > in_last || o > out_last)
                break;
        }
        unsigned op = in[i];
        std::int64_t distance;
        std::size_t count;
        switch (op) {
        case 0xD0:
            out[o++] = in[i + 1];
            i += 2;
            continue;
        case 0xD2:
            count = in[i + 2] + 4u;
            std::memset(out + o, in[i + 1], count);
            o += count;
            i += 3;
            continue;
        case 0xD3:
        case 0xD4:
        case 0xD6: {
            std::size_t size = op == 0xD3 ? 2 : op == 0xD4 ? 3 : 4;
            count = size * (in[i + 1 + size] + (op == 0xD3 ? 3u : 2u));
            std::memcpy(out + o, in + i + 1, size);
            replicate(out + o, size, count);
            o += count;
            i += size + 2;
            continue;
        }
        case 0xD7:
            distance = stride;
            count = in[i + 1] + 3u;
            i += 2;
            break;
        case 0xD8:
            distance = stride + 1;
            count = in[i + 1] + 3u;
            i += 2;
            break;
        case 0xE2:
            distance = stride - 1;
            count = in[i + 1] + 3u;
            i += 2;
            break;
        case 0xE3:
            distance = in[i + 1] + 4;
            count = in[i + 2] + 4u;
            i += 3;
            break;
        default: // 0xE6
            distance = in[i + 1] + 256 * in[i + 2] + 5;
            count = in[i + 3] + 5u;
            i += 4;
            break;
        }
        if (distance > 0 && static_cast<std::size_t>(distance) <= o) {
            std::size_t back = static_cast<std::size_t>(distance);
            replicate(out + o - back, back, back + count);
            o += count;
        } else {
            s.out_pos = o; // zeros for what lies before position 0
            put_copy(s, distance, count);
            o = s.out_pos;
        }
    }
    s.in_pos = i;
    s.out_pos = o;
}

static void run_stream(block_state &s) {
    while (s.in_pos < s.in_end) {
        run_far_from_bounds(s);
        if (s.in_pos >= s.in_end)
            break;
        if (s.in_pos >= archive_length) {
            // The rest of the stream lies past the file: each byte reads as 0, a plain literal.
            put_zeros(s, s.in_end - s.in_pos);
            s.in_pos = s.in_end;
            break;
        }
        put_plain_literals(s);
        // Now at an opcode, or at the end of the stream or of the file's data.
        if (s.in_pos < s.in_end && s.in_pos < archive_length)
            run_operation(s, next_byte(s));
    }
}

std::size_t decode_block(std::size_t source, std::int32_t &consumed) {
    copy_from_archive(decode_buffer, source, block_header_size);
    if (read_u8(source + block_header_size) != compressed_marker) {
        std::size_t size = read_u24(source);
        std::size_t content = size > block_header_size ? size - block_header_size : 0;
        std::size_t room = decode_buffer_size - block_header_size;
        std::size_t count = content < room ? content : room;
        copy_from_archive(decode_buffer + block_header_size, source + block_header_size, count);
        consumed = static_cast<std::int32_t>(round_up_4(size));
        return block_header_size + count;
    }
    block_state s;
    s.stride = read_u16(source + 14);
    s.in_pos = source + stream_start;
    s.in_end = s.in_pos + read_u24(source + 16);
    s.out_pos = block_header_size;
    run_stream(s);
    // Operands of the last operation may lie past the stream's end; they count as the block's.
    consumed = static_cast<std::int32_t>(round_up_4(s.in_pos - source));
    return s.out_pos;
}

void copy_decoded(unsigned char *dest, std::size_t from, std::size_t count, std::size_t produced) {
    copy_with_zeros(dest, decode_buffer, produced, from, count);
}
