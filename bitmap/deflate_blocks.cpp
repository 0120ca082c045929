// Deflate blocks (RFC 1951): each block starts with BFINAL (1 bit) and BTYPE (2 bits: 0
// stored, 1 fixed codes, 2 codes of its own). Bits are read from the least significant end of
// each byte; Huffman codes are packed most significant code bit first, other values least
// significant bit first. A block with codes of its own starts with HLIT - 257 (5 bits),
// HDIST - 1 (5 bits), HCLEN - 4 (4 bits), then HCLEN 3-bit lengths of the code-length code in
// the order 16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15, then the HLIT +
// HDIST code lengths of the literal/length and distance codes in that code, run-length coded
// (16: the previous length 3-6 times, 2 extra bits; 17: zero 3-10 times, 3 bits; 18: zero
// 11-138 times, 7 bits). Symbols 0-255 are literals, 256 ends the block, 257-285 are lengths
// 3-258 followed by a distance symbol 0-29; both carry extra bits.
#include "bitmap/deflate_blocks.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <new>

namespace ar2bmp::detail {

namespace {

constexpr unsigned litlen_symbols = 288; // 286 and 287 take part in the fixed code only
constexpr unsigned distance_symbols = 30;
constexpr unsigned end_of_block = 256;
constexpr unsigned max_code_length = 15;
constexpr unsigned max_code_length_code = 7;
constexpr unsigned most_blocks = 32; // longer streams gain too little for the search
constexpr unsigned widest_merge = 8; // adjacent blocks one code may cover

constexpr std::uint8_t length_extra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                           2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::uint8_t distance_extra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                             6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
constexpr std::uint8_t item_extra[19] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, // code-length code
                                         0, 0, 0, 0, 0, 0, 2, 3, 7};
constexpr std::uint8_t code_length_order[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                11, 4,  12, 3, 13, 2, 14, 1, 15};

unsigned fixed_litlen_length(unsigned symbol) {
    return symbol < 144 ? 8 : symbol < 256 ? 9 : symbol < 280 ? 7 : 8;
}

// A 64-bit word in little-endian byte order and back (a byte swap on big-endian hosts): the
// bit reader and writer move whole words, which one load or store does.
std::uint64_t little_endian_word(std::uint64_t word) {
    if constexpr (std::endian::native == std::endian::big)
        return __builtin_bswap64(word);
    return word;
}

// Bits from a byte range, least significant first; past its end it gives zero bits and
// counts them, so that a damaged stream ends the walk instead of reading on.
struct bit_reader {
    const std::uint8_t *next;
    const std::uint8_t *end;
    std::uint64_t bits = 0;
    unsigned count = 0;
    std::size_t beyond = 0; // zero bytes supplied past the end

    void refill() {
        if (end - next >= 8) { // whole bytes up to 56 bits at once
            std::uint64_t word;
            std::memcpy(&word, next, 8);
            bits |= little_endian_word(word) << count;
            next += (63 - count) / 8;
            count |= 56;
            return;
        }
        while (count <= 56) {
            std::uint64_t byte = 0;
            if (next < end)
                byte = *next++;
            else
                ++beyond;
            bits |= byte << count;
            count += 8;
        }
    }
    unsigned peek(unsigned n) {
        if (count < n)
            refill();
        return static_cast<unsigned>(bits & ((std::uint64_t{1} << n) - 1));
    }
    void skip(unsigned n) {
        bits >>= n;
        count -= n;
    }
    unsigned take(unsigned n) {
        unsigned v = peek(n);
        skip(n);
        return v;
    }
    bool overrun() const { return beyond * 8 > count; }
    // Bits read since start.
    std::size_t position(const std::uint8_t *start) const {
        return static_cast<std::size_t>(next - start) * 8 - count;
    }
    // Drops the bits up to the next byte boundary; returns the bytes not yet read.
    std::size_t align() {
        skip(count % 8);
        std::size_t unread_whole = static_cast<std::size_t>(end - next);
        return unread_whole + count / 8 - beyond;
    }
};

// Each byte with its bits in reverse order.
constexpr auto reversed_bytes = [] {
    std::array<std::uint8_t, 256> table{};
    for (unsigned b = 0; b < 256; ++b)
        for (unsigned i = 0; i < 8; ++i)
            table[b] = static_cast<std::uint8_t>(table[b] | (b >> i & 1) << (7 - i));
    return table;
}();

// The low length bits of code (at most 16) in reverse order.
unsigned reverse_bits(unsigned code, unsigned length) {
    unsigned both = reversed_bytes[code & 0xFF] << 8 | reversed_bytes[code >> 8 & 0xFF];
    return both >> (16 - length);
}

// Canonical codes for lengths, bit-reversed for writing least significant bit first.
void make_codes(const std::uint8_t *lengths, unsigned n, std::uint16_t *codes) {
    unsigned count[max_code_length + 1] = {};
    for (unsigned s = 0; s < n; ++s)
        ++count[lengths[s]];
    count[0] = 0;
    unsigned next[max_code_length + 2] = {};
    unsigned code = 0;
    for (unsigned len = 1; len <= max_code_length; ++len) {
        code = (code + count[len - 1]) << 1;
        next[len] = code;
    }
    for (unsigned s = 0; s < n; ++s)
        if (lengths[s] != 0)
            codes[s] = static_cast<std::uint16_t>(reverse_bits(next[lengths[s]]++, lengths[s]));
}

// A canonical Huffman code for decoding: codes of up to fast_bits bits in one lookup, longer
// ones walked bit by bit through the counts of each length.
struct decode_table {
    static constexpr unsigned fast_bits = 10;
    std::uint16_t fast[1 << fast_bits]; // symbol << 4 | length; 0 where the code is longer
    std::uint16_t count[max_code_length + 1];
    std::uint16_t symbol[litlen_symbols];

    // False for lengths that no prefix code has (more codes than room).
    bool build(const std::uint8_t *lengths, unsigned n) {
        std::fill(std::begin(count), std::end(count), std::uint16_t{0});
        for (unsigned s = 0; s < n; ++s)
            ++count[lengths[s]];
        count[0] = 0;
        int left = 1;
        for (unsigned len = 1; len <= max_code_length; ++len) {
            left = 2 * left - count[len];
            if (left < 0)
                return false;
        }
        std::uint16_t offset[max_code_length + 2] = {};
        for (unsigned len = 1; len <= max_code_length; ++len)
            offset[len + 1] = static_cast<std::uint16_t>(offset[len] + count[len]);
        std::uint16_t codes[litlen_symbols];
        make_codes(lengths, n, codes);
        std::fill(std::begin(fast), std::end(fast), std::uint16_t{0});
        for (unsigned s = 0; s < n; ++s) {
            unsigned len = lengths[s];
            if (len == 0)
                continue;
            symbol[offset[len]++] = static_cast<std::uint16_t>(s);
            if (len <= fast_bits)
                for (unsigned i = codes[s]; i < (1u << fast_bits); i += 1u << len)
                    fast[i] = static_cast<std::uint16_t>(s << 4 | len);
        }
        return true;
    }

    // The next symbol, or -1 for a code the table does not have.
    int decode(bit_reader &in) const {
        unsigned bits = in.peek(max_code_length);
        unsigned entry = fast[bits & ((1u << fast_bits) - 1)];
        if (entry != 0) {
            in.skip(entry & 15);
            return static_cast<int>(entry >> 4);
        }
        int code = 0, first = 0, index = 0;
        for (unsigned len = 1; len <= max_code_length; ++len) {
            code |= static_cast<int>(bits >> (len - 1) & 1);
            int n = count[len];
            if (code - n < first) {
                in.skip(len);
                return symbol[index + (code - first)];
            }
            index += n;
            first = (first + n) << 1;
            code <<= 1;
        }
        return -1;
    }
};

// A block's symbols as counts, and the extra bits of its matches, which no code changes.
struct block_counts {
    std::uint32_t litlen[litlen_symbols]; // the end of block not counted
    std::uint32_t distance[distance_symbols];
    std::uint64_t extra_bits;
};

// Code lengths (at most limit bits) of a prefix code for the symbols with nonzero counts:
// optimal lengths (Moffat and Katajainen's in-place method on the counts in ascending
// order), then the longest lengths folded into limit while keeping the code complete. At
// least two symbols get a code, as decoders expect of a complete code.
void code_lengths(const std::uint32_t *freq, unsigned n, unsigned limit, std::uint8_t *lengths) {
    std::uint64_t key[litlen_symbols]; // count << 9 | symbol: sorted, counts ascending
    std::uint32_t order[litlen_symbols];
    std::uint32_t weight[litlen_symbols];
    unsigned used = 0;
    for (unsigned s = 0; s < n; ++s) {
        lengths[s] = 0;
        if (freq[s] != 0)
            key[used++] = std::uint64_t{freq[s]} << 9 | s;
    }
    for (unsigned s = 0; used < 2; ++s)
        if (freq[s] == 0)
            key[used++] = std::uint64_t{1} << 9 | s; // a code it never uses
    std::sort(key, key + used);
    for (unsigned i = 0; i < used; ++i) {
        order[i] = static_cast<std::uint32_t>(key[i] & 511);
        weight[i] = static_cast<std::uint32_t>(key[i] >> 9);
    }
    // First pass: pair the two lightest of leaves and internal nodes, left to right.
    weight[0] += weight[1];
    unsigned root = 0, leaf = 2;
    for (unsigned next = 1; next < used - 1; ++next) {
        if (leaf >= used || weight[root] < weight[leaf]) {
            weight[next] = weight[root];
            weight[root++] = next;
        } else {
            weight[next] = weight[leaf++];
        }
        if (leaf >= used || (root < next && weight[root] < weight[leaf])) {
            weight[next] += weight[root];
            weight[root++] = next;
        } else {
            weight[next] += weight[leaf++];
        }
    }
    // Second pass: internal nodes' depths, right to left.
    weight[used - 2] = 0;
    for (int next = static_cast<int>(used) - 3; next >= 0; --next)
        weight[next] = weight[weight[next]] + 1;
    // Third pass: the leaves' depths.
    unsigned per_length[litlen_symbols] = {}; // depths stay below the symbols' count
    {
        int avail = 1, taken = 0, depth = 0, node = static_cast<int>(used) - 2;
        while (avail > 0) {
            while (node >= 0 && static_cast<int>(weight[node]) == depth) {
                ++taken;
                --node;
            }
            while (avail > taken) {
                ++per_length[depth];
                --avail;
            }
            avail = 2 * taken;
            ++depth;
            taken = 0;
        }
    }
    // Fold lengths over the limit: two leaves at the deepest level share one prefix; a leaf
    // one level up becomes a node for one of them.
    for (unsigned len = used - 1; len > limit; --len) {
        while (per_length[len] > 0) {
            unsigned j = len - 2;
            while (per_length[j] == 0)
                --j;
            per_length[len] -= 2;
            per_length[len - 1] += 1;
            per_length[j + 1] += 2;
            per_length[j] -= 1;
        }
    }
    // The rarest symbols take the longest codes.
    unsigned i = 0;
    for (unsigned len = limit; len >= 1; --len)
        for (unsigned k = 0; k < per_length[len]; ++k)
            lengths[order[i++]] = static_cast<std::uint8_t>(len);
}

// The code tables of a block with codes of its own, as they are written.
struct block_header {
    std::uint8_t litlen[litlen_symbols];
    std::uint8_t distance[distance_symbols];
    unsigned hlit, hdist, hclen;
    std::uint8_t code_length[19];
    std::uint16_t item[litlen_symbols + distance_symbols]; // symbol | extra value << 5
    unsigned items;
    std::uint64_t bits; // the tables' bits, BFINAL and BTYPE included
};

void plan_header(block_header &h) {
    h.hlit = 286;
    while (h.hlit > 257 && h.litlen[h.hlit - 1] == 0)
        --h.hlit;
    h.hdist = 30;
    while (h.hdist > 1 && h.distance[h.hdist - 1] == 0)
        --h.hdist;
    std::uint8_t all[litlen_symbols + distance_symbols];
    std::copy(h.litlen, h.litlen + h.hlit, all);
    std::copy(h.distance, h.distance + h.hdist, all + h.hlit);
    unsigned total = h.hlit + h.hdist;
    h.items = 0;
    auto add = [&h](unsigned symbol, unsigned extra) {
        h.item[h.items++] = static_cast<std::uint16_t>(symbol | extra << 5);
    };
    for (unsigned i = 0; i < total;) {
        unsigned value = all[i], run = 1;
        while (i + run < total && all[i + run] == value)
            ++run;
        i += run;
        if (value == 0) {
            for (; run >= 11; run -= std::min(run, 138u))
                add(18, std::min(run, 138u) - 11);
            if (run >= 3) {
                add(17, run - 3);
                run = 0;
            }
        } else {
            add(value, 0);
            for (--run; run >= 3; run -= std::min(run, 6u))
                add(16, std::min(run, 6u) - 3);
        }
        for (; run > 0; --run)
            add(value, 0);
    }
    std::uint32_t freq[19] = {};
    for (unsigned k = 0; k < h.items; ++k)
        ++freq[h.item[k] & 31];
    code_lengths(freq, 19, max_code_length_code, h.code_length);
    h.hclen = 19;
    while (h.hclen > 4 && h.code_length[code_length_order[h.hclen - 1]] == 0)
        --h.hclen;
    h.bits = 3 + 5 + 5 + 4 + 3 * h.hclen;
    for (unsigned k = 0; k < h.items; ++k) {
        unsigned s = h.item[k] & 31;
        h.bits += h.code_length[s] + item_extra[s];
    }
}

// The bits of a block of these counts under its own codes (h filled in), or under the fixed
// codes, whichever is fewer; fixed tells which.
std::uint64_t block_bits(const block_counts &c, block_header &h, bool &fixed) {
    std::uint32_t litlen[litlen_symbols];
    std::copy(std::begin(c.litlen), std::end(c.litlen), litlen);
    litlen[end_of_block] = 1;
    code_lengths(litlen, 286, max_code_length, h.litlen);
    h.litlen[286] = h.litlen[287] = 0;
    code_lengths(c.distance, distance_symbols, max_code_length, h.distance);
    plan_header(h);
    std::uint64_t own = h.bits + c.extra_bits, fixed_bits = 3 + c.extra_bits;
    for (unsigned s = 0; s < 286; ++s) {
        own += std::uint64_t{litlen[s]} * h.litlen[s];
        fixed_bits += std::uint64_t{litlen[s]} * fixed_litlen_length(s);
    }
    for (unsigned s = 0; s < distance_symbols; ++s) {
        own += std::uint64_t{c.distance[s]} * h.distance[s];
        fixed_bits += std::uint64_t{c.distance[s]} * 5;
    }
    fixed = fixed_bits <= own;
    return fixed ? fixed_bits : own;
}

// Bits written least significant first into a bounded range; past its end nothing is
// written and full is set.
struct bit_writer {
    std::uint8_t *next;
    std::uint8_t *end;
    std::uint64_t bits = 0;
    unsigned count = 0;
    bool full = false;

    void put(unsigned value, unsigned n) {
        bits |= std::uint64_t{value} << count;
        count += n;
        if (count < 32)
            return;
        if (end - next >= 8) { // the whole word, of which the whole bytes count
            std::uint64_t word = little_endian_word(bits);
            std::memcpy(next, &word, 8);
            next += count / 8;
            bits = count / 8 == 8 ? 0 : bits >> (count / 8 * 8);
            count %= 8;
            return;
        }
        while (count >= 8) {
            if (next == end)
                full = true;
            else
                *next++ = static_cast<std::uint8_t>(bits);
            bits >>= 8;
            count -= 8;
        }
    }
    void finish() {
        put(0, (8 - count % 8) % 8);
        for (; count > 0; count -= 8, bits >>= 8) {
            if (next == end)
                full = true;
            else
                *next++ = static_cast<std::uint8_t>(bits);
        }
    }
};

} // namespace

// A literal or match as read: bits 0-8 the literal/length symbol, 9-13 the length's extra
// bits, 14-18 the distance symbol, 19-31 the distance's extra bits.
using token = std::uint32_t;
constexpr std::size_t token_capacity = 1 << 17; // more in a stream: it is left as it is

// Whether the plan is all blocks under one code, whose tables are then made already.
enum class planned { no, own_codes, fixed_codes };

struct block_merger {
    token *tokens; // token_capacity of them
    std::size_t first_token[most_blocks + 1];
    std::uint64_t stored_bits[most_blocks]; // each block's bits in the stream read
    block_counts counts[most_blocks];
    block_header header;
    decode_table litlen_table;
    decode_table distance_table;
    std::uint16_t litlen_code[litlen_symbols];
    std::uint16_t distance_code[distance_symbols];
    std::uint8_t litlen_length[litlen_symbols];
    std::uint8_t distance_length[distance_symbols];
    unsigned blocks;
    planned whole;
};

namespace {

// Reads one block's code tables into the merger's decode tables; false for a stored block or
// tables no valid stream has.
bool read_tables(block_merger &m, bit_reader &in, unsigned type) {
    std::uint8_t lengths[litlen_symbols + distance_symbols] = {};
    unsigned hlit = 288, hdist = 30;
    if (type == 1) {
        for (unsigned s = 0; s < 288; ++s)
            lengths[s] = static_cast<std::uint8_t>(fixed_litlen_length(s));
        std::fill(lengths + 288, lengths + 318, std::uint8_t{5});
    } else if (type == 2) {
        hlit = in.take(5) + 257;
        hdist = in.take(5) + 1;
        unsigned hclen = in.take(4) + 4;
        std::uint8_t code_length[19] = {};
        for (unsigned i = 0; i < hclen; ++i)
            code_length[code_length_order[i]] = static_cast<std::uint8_t>(in.take(3));
        decode_table &t = m.litlen_table; // serves for the code-length code first
        if (hlit > 286 || hdist > 30 || !t.build(code_length, 19))
            return false;
        for (unsigned i = 0; i < hlit + hdist;) {
            int s = t.decode(in);
            if (s < 0 || in.overrun())
                return false;
            unsigned value = 0, repeat = 1;
            if (s < 16) {
                value = static_cast<unsigned>(s);
            } else if (s == 16) {
                if (i == 0)
                    return false;
                value = lengths[i - 1];
                repeat = 3 + in.take(2);
            } else {
                repeat = s == 17 ? 3 + in.take(3) : 11 + in.take(7);
            }
            if (i + repeat > hlit + hdist)
                return false;
            std::fill(lengths + i, lengths + i + repeat, static_cast<std::uint8_t>(value));
            i += repeat;
        }
    } else {
        return false;
    }
    return m.litlen_table.build(lengths, hlit) && m.distance_table.build(lengths + hlit, hdist);
}

// Walks every symbol of the deflate blocks after the zlib header, calling on for each block:
// on.start(block, bits of its header and tables), on.symbol(litlen symbol, extra, extra bits,
// distance symbol, extra, extra bits) for each literal and match (the distance fields 0 for a
// literal), on.end(block, its bits). False unless the stream is whole, valid, of at most
// most_blocks blocks and none stored, with exactly its 4-byte check value after the last.
template <class Visitor>
bool walk(block_merger &m, const std::uint8_t *in, std::size_t size, Visitor &on) {
    if (size < 2 + 4)
        return false;
    bit_reader r{in + 2, in + size};
    for (unsigned block = 0;; ++block) {
        if (block == most_blocks)
            return false;
        std::size_t block_start = r.position(in + 2);
        bool last = r.take(1) != 0;
        if (!read_tables(m, r, r.take(2)))
            return false;
        on.start(block, r.position(in + 2) - block_start);
        for (;;) {
            int s = m.litlen_table.decode(r);
            if (s < 0 || r.overrun())
                return false;
            if (s == static_cast<int>(end_of_block))
                break;
            if (s < 256) {
                on.symbol(static_cast<unsigned>(s), 0, 0, 0, 0, 0);
                continue;
            }
            unsigned li = static_cast<unsigned>(s) - 257;
            if (li >= 29)
                return false;
            unsigned lbits = length_extra[li], lvalue = r.take(lbits);
            int d = m.distance_table.decode(r);
            if (d < 0 || d >= 30)
                return false;
            unsigned dbits = distance_extra[d], dvalue = r.take(dbits);
            on.symbol(static_cast<unsigned>(s), lvalue, lbits, static_cast<unsigned>(d), dvalue,
                      dbits);
        }
        on.end(block, r.position(in + 2) - block_start);
        if (r.overrun())
            return false;
        if (last) {
            m.blocks = block + 1;
            return r.align() == 4;
        }
    }
}

struct counting {
    block_merger &m;
    block_counts *c = nullptr;    // the block being read
    std::uint64_t table_bits = 0; // of every block
    std::uint64_t largest_table = 0;
    bool fixed_codes = false; // a block of the fixed codes, whose header is BFINAL and BTYPE
    std::size_t tokens = 0;
    bool too_many = false; // more than token_capacity

    void start(unsigned block, std::size_t header_bits) {
        m.first_token[block] = tokens;
        c = &m.counts[block];
        *c = block_counts{};
        table_bits += header_bits;
        fixed_codes = fixed_codes || header_bits == 3;
        largest_table = std::max<std::uint64_t>(largest_table, header_bits);
    }

    void symbol(unsigned s, unsigned lvalue, unsigned lbits, unsigned d, unsigned dvalue,
                unsigned dbits) {
        ++c->litlen[s];
        if (s > end_of_block) {
            ++c->distance[d];
            c->extra_bits += lbits + dbits;
        }
        if (tokens == token_capacity)
            too_many = true;
        else
            m.tokens[tokens++] = s | lvalue << 9 | d << 14 | dvalue << 19;
    }
    void end(unsigned block, std::size_t bits) {
        m.stored_bits[block] = bits;
        m.first_token[block + 1] = tokens;
    }
};

void add_counts(block_counts &sum, const block_counts &c) {
    for (unsigned s = 0; s < litlen_symbols; ++s)
        sum.litlen[s] += c.litlen[s];
    for (unsigned s = 0; s < distance_symbols; ++s)
        sum.distance[s] += c.distance[s];
    sum.extra_bits += c.extra_bits;
}

// The cheapest grouping of the blocks into runs of at most widest_merge: first[b] is true
// where a group starts. Returns its bits.
std::uint64_t plan_groups(block_merger &m, bool *first) {
    // Usually all blocks under one code beat the blocks as they were; the search is for the
    // rest.
    if (m.blocks <= widest_merge) {
        block_counts sum{};
        std::uint64_t stored = 0;
        for (unsigned b = 0; b < m.blocks; ++b) {
            add_counts(sum, m.counts[b]);
            stored += m.stored_bits[b];
        }
        bool fixed = false;
        std::uint64_t bits = block_bits(sum, m.header, fixed);
        if (bits < stored) {
            std::fill(first, first + m.blocks, false);
            first[0] = true;
            m.whole = fixed ? planned::fixed_codes : planned::own_codes;
            return bits;
        }
    }
    std::uint64_t best[most_blocks + 1];
    unsigned from[most_blocks + 1];
    best[0] = 0;
    for (unsigned j = 1; j <= m.blocks; ++j) {
        block_counts sum{};
        best[j] = UINT64_MAX;
        for (unsigned i = j; i-- > 0 && j - i <= widest_merge;) {
            add_counts(sum, m.counts[i]);
            bool fixed = false;
            std::uint64_t bits = best[i] + block_bits(sum, m.header, fixed);
            if (bits < best[j]) {
                best[j] = bits;
                from[j] = i;
            }
        }
    }
    std::fill(first, first + m.blocks, false);
    for (unsigned j = m.blocks; j > 0; j = from[j])
        first[from[j]] = true;
    return best[m.blocks];
}

// Writes blocks [begin, end) under one code: the header, their tokens, one end of block.
void write_group(block_merger &m, bit_writer &writer, unsigned begin, unsigned end) {
    bit_writer out = writer; // kept in registers through the tokens' loop
    bool fixed = m.whole == planned::fixed_codes;
    if (m.whole == planned::no) { // else m.header holds the codes of all blocks together
        block_counts sum{};
        for (unsigned b = begin; b < end; ++b)
            add_counts(sum, m.counts[b]);
        block_bits(sum, m.header, fixed);
    }
    out.put(end == m.blocks ? 1 : 0, 1);
    const block_header &h = m.header;
    if (fixed) {
        out.put(1, 2);
        for (unsigned s = 0; s < litlen_symbols; ++s)
            m.litlen_length[s] = static_cast<std::uint8_t>(fixed_litlen_length(s));
        std::fill(std::begin(m.distance_length), std::end(m.distance_length), std::uint8_t{5});
    } else {
        out.put(2, 2);
        out.put(h.hlit - 257, 5);
        out.put(h.hdist - 1, 5);
        out.put(h.hclen - 4, 4);
        for (unsigned i = 0; i < h.hclen; ++i)
            out.put(h.code_length[code_length_order[i]], 3);
        std::uint16_t cl_code[19] = {};
        make_codes(h.code_length, 19, cl_code);
        for (unsigned k = 0; k < h.items; ++k) {
            unsigned s = h.item[k] & 31;
            out.put(cl_code[s], h.code_length[s]);
            out.put(h.item[k] >> 5, item_extra[s]);
        }
        std::copy(std::begin(h.litlen), std::end(h.litlen), m.litlen_length);
        std::copy(std::begin(h.distance), std::end(h.distance), m.distance_length);
    }
    make_codes(m.litlen_length, litlen_symbols, m.litlen_code);
    make_codes(m.distance_length, distance_symbols, m.distance_code);
    for (std::size_t k = m.first_token[begin]; k < m.first_token[end]; ++k) {
        token t = m.tokens[k];
        unsigned s = t & 511;
        if (s < end_of_block) {
            out.put(m.litlen_code[s], m.litlen_length[s]);
            continue;
        }
        // A length code and its extra bits take at most 20 bits, a distance's at most 28.
        unsigned d = t >> 14 & 31;
        out.put(m.litlen_code[s] | (t >> 9 & 31) << m.litlen_length[s],
                m.litlen_length[s] + length_extra[s - 257]);
        out.put(m.distance_code[d] | (t >> 19) << m.distance_length[d],
                m.distance_length[d] + distance_extra[d]);
    }
    out.put(m.litlen_code[end_of_block], m.litlen_length[end_of_block]);
    writer = out;
}

} // namespace

block_merger *make_block_merger() {
    void *memory = std::malloc(sizeof(block_merger));
    if (memory == nullptr)
        return nullptr;
    auto *m = new (memory) block_merger;
    m->tokens = static_cast<token *>(std::malloc(token_capacity * sizeof(token)));
    if (m->tokens == nullptr) {
        std::free(m);
        return nullptr;
    }
    return m;
}

void free_block_merger(block_merger *m) {
    if (m == nullptr)
        return;
    std::free(m->tokens);
    std::free(m); // trivially destructible
}

std::size_t merge_blocks(block_merger &m, const std::uint8_t *in, std::size_t size,
                         std::uint8_t *out, std::size_t capacity) {
    m.blocks = 0;
    m.whole = planned::no;
    // A stream whose first block is its last has nothing to merge (BFINAL is the first bit).
    if (size < 3 || (in[2] & 1) != 0)
        return 0;
    counting counter{m};
    if (!walk(m, in, size, counter) || counter.too_many || m.blocks < 2)
        return 0;
    // Blocks of codes of their own gain at best the tables of all but one: not worth the
    // search below 1/500 of the stream. Blocks of the fixed codes may gain more.
    if (!counter.fixed_codes &&
        (counter.table_bits - counter.largest_table) * 500 < 8 * std::uint64_t{size})
        return 0;
    bool first[most_blocks];
    std::uint64_t bits = plan_groups(m, first);
    std::size_t new_size = 2 + static_cast<std::size_t>((bits + 7) / 8) + 4;
    if (new_size >= size || new_size > capacity)
        return 0;
    out[0] = in[0];
    out[1] = in[1];
    bit_writer w{out + 2, out + capacity - 4};
    for (unsigned begin = 0; begin < m.blocks;) {
        unsigned end = begin + 1;
        while (end < m.blocks && !first[end])
            ++end;
        write_group(m, w, begin, end);
        begin = end;
    }
    w.finish();
    if (w.full || static_cast<std::size_t>(w.next - out) + 4 != new_size)
        return 0;
    std::copy(in + size - 4, in + size, w.next);
    return new_size;
}

} // namespace ar2bmp::detail
