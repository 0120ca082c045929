// The block decoder: expands one stored or compressed block into the decode buffer. The
// layout and the operations are in archive/block_code.h.
//
// Bounds, decided once per operation: output that would pass the end of the decode buffer is cut
// off there (the stream is still read to the end, so the block's length stays right); a copy
// reads zeros for the part of it that lies before position 0, and a distance of 0 or less
// (a stride of 0 or 1 with 0xD7/0xE2) names bytes not yet written, which read as zeros too.
#include "archive/block_code.h"
#include "archive/walk.h"

#include <cassert>
#include <cstring>
#include <utility>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace ar2bmp::detail {
namespace {

struct block_state {
    archive_view in;     // a copy: one indirection less on every read
    std::size_t in_pos;  // archive position of the next stream byte
    std::size_t in_end;  // archive position where the operation stream ends
    std::uint8_t *out;   // the decode buffer, decode_capacity bytes
    std::size_t out_pos; // bytes of out written so far
    std::int64_t stride; // D
};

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

void put_byte(block_state &s, unsigned char value) {
    if (s.out_pos < decode_capacity)
        s.out[s.out_pos++] = value;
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

// The distance of the copy operation o whose bytes are at op.
template <block_operation o>
std::int64_t distance_of(const unsigned char *op, std::int64_t stride) {
    if constexpr (o.distance == distance_rule::stride)
        return stride + o.distance_bias;
    else if constexpr (o.distance == distance_rule::operand8)
        return op[1] + o.distance_bias;
    else
        return le16(op + 1) + o.distance_bias;
}

// A copy the operation asks for; count 0 for none.
struct copy_request {
    std::int64_t distance = 0;
    std::size_t count = 0;
};

// Runs operation o, whose opcode is op[0] and whose operands are at op[1] on, or for a copy
// fills in the request; returns its length in stream bytes. Made for every row of the table,
// each with its row's numbers built in.
template <block_operation o>
std::size_t run_operation(block_state &s, const unsigned char *op, copy_request &copy) {
    std::size_t count = o.count_bias;
    if constexpr (has_count_byte(o))
        count += op[o.length - 1];
    if constexpr (o.distance == distance_rule::none && o.pattern_size == 1 && !has_count_byte(o))
        put_byte(s, op[1]); // 0xD0: its count is 1, a single store
    else if constexpr (o.distance == distance_rule::none)
        put_run(s, op + 1, o.pattern_size, count);
    else
        copy = {distance_of<o>(op, s.stride), count};
    return o.length;
}

// Runs the operation at op, which starts with an opcode; a chain of tests of the table's
// rows, which the compiler makes one jump.
template <std::size_t... row>
std::size_t dispatch(block_state &s, const unsigned char *op, copy_request &copy,
                     std::index_sequence<row...>) {
    std::size_t length = 0;
    (void)((op[0] == block_operations[row].opcode &&
            (length = run_operation<block_operations[row]>(s, op, copy), true)) ||
           ...);
    assert(length > 0);
    return length;
}

// The five copies share one call of put_copy, after the dispatch.
std::size_t run_operation(block_state &s, const unsigned char *op) {
    copy_request copy;
    std::size_t length = dispatch(s, op, copy, std::make_index_sequence<block_operation_count>());
    if (copy.count > 0)
        put_copy(s, copy.distance, copy.count);
    return length;
}

// Which of the 16 bytes at in start an operation, one bit a byte: each opcode of the table
// compared with all sixteen at once.
unsigned opcodes_in_16(const unsigned char *in) {
#ifdef __SSE2__
    __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in));
    __m128i hits = _mm_setzero_si128();
    for (const block_operation &o : block_operations)
        hits =
            _mm_or_si128(hits, _mm_cmpeq_epi8(bytes, _mm_set1_epi8(static_cast<char>(o.opcode))));
    return static_cast<unsigned>(_mm_movemask_epi8(hits));
#else
    unsigned hits = 0;
    for (unsigned k = 0; k < 16; ++k)
        hits |= starts_operation(in[k]) ? 1u << k : 0u;
    return hits;
#endif
}

// Copies the stretch of plain literals at the input position in one piece, as far as the
// stream and the file's data go, sixteen bytes at a time while that many are left.
void put_plain_literals(block_state &s) {
    const unsigned char *in = nullptr;
    std::size_t available = s.in.bytes_from(s.in_pos, in);
    std::size_t limit = s.in_end - s.in_pos < available ? s.in_end - s.in_pos : available;
    std::size_t count = 0;
    while (limit - count >= 16) {
        unsigned hits = opcodes_in_16(in + count);
        if (hits != 0) {
            count += static_cast<std::size_t>(__builtin_ctz(hits));
            limit = count;
            break;
        }
        count += 16;
    }
    while (count < limit && !starts_operation(in[count]))
        ++count;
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
        } else if (!starts_operation(in[0])) {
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
