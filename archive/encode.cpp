// The block encoder: content in, the shortest block the decoder expands to it out.
//
// The operations are the rows of the block code's table (archive/block_code.h); what each
// costs in stream bytes and what it can write:
//   literal x            1 byte, 2 with the 0xD0 escape when x is one of the ten opcodes
//   0xD2 v n             3 bytes: v, 4..259 times
//   0xD3 a b n           4 bytes: a pair, 3..258 times
//   0xD4 a b c n         5 bytes: a triple, 2..257 times
//   0xD6 a b c d n       6 bytes: a quadruple, 2..257 times
//   0xD7/0xD8/0xE2 n     2 bytes: 3..258 bytes from D, D + 1, D - 1 back
//   0xE3 o n             3 bytes: 4..259 bytes from 4..259 back
//   0xE6 lo hi n         4 bytes: 5..260 bytes from 5..65540 back
// Distances count back in the decode buffer, whose first 12 bytes are the block header; a
// copy may overlap its own output.
//
// Every operation costs a fixed number of stream bytes whatever its count, so the shortest
// stream is a shortest path: price[x] is the fewest stream bytes that produce the first x
// bytes of the decode buffer. Each kind of operation starting at p can end anywhere in an
// interval [p + shortest, e(p)], and e(p) never decreases from one starting point to the next
// (a match at p continues at p + 1 one byte shorter; a periodic stretch at p continues at p + k
// k bytes shorter). So the cheapest start of each kind that reaches x is the front of a
// monotone queue of starting points, and the whole parse is one forward pass, exact over its
// candidates: every length of the D, D + 1, D - 1 copies and of the pattern runs, and every
// length of the longest near and far copies the hash chains find. Two limits keep it fast: a
// copy or run of nice_length bytes or more is taken whole (take_long_copy), and the hash chain
// is followed chain_depth links deep (where a long copy ends, after the distances of the last
// long copies, deeper).
//
// Bytes 0-2 of the header are the block's size, known only at the end: no copy reads them.
// Bytes 3-11 are the template's and may be copied from.
#include "ar2bmp/edit.h"
#include "archive/block_code.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstdint>
#include <cstring>
#include <memory>

namespace ar2bmp {
namespace {

using detail::block_operation;
using detail::block_operations;
using detail::compressed_marker;
using detail::distance_rule;
using detail::stream_start;

constexpr std::size_t header_size = 12; // block header, the first bytes of the decode buffer
constexpr std::size_t content_capacity = decode_capacity - header_size;
constexpr std::size_t first_known = 3;      // the first header byte a copy may read
constexpr unsigned largest_stride = 0xFFFF; // the stride field is 16 bits
constexpr std::size_t largest_count = 255;  // a count byte's largest value, before its bias

// The kinds of operation the parse chooses from, literals aside.
enum kind : std::uint8_t {
    literal,
    run1, // a pattern of 1 to 4 bytes
    run2,
    run3,
    run4,
    copy_d, // from D, D + 1 and D - 1 back
    copy_d_plus,
    copy_d_minus,
    near_copy, // from a distance in one operand byte
    far_copy,  // from a distance in two
    kind_count
};

// The row of the block code's table that does what a kind does.
constexpr const block_operation &operation_of(kind k) {
    for (const block_operation &op : block_operations) {
        bool run = op.distance == distance_rule::none && detail::has_count_byte(op);
        if (k >= run1 && k <= run4 && run && op.pattern_size == k - run1 + 1)
            return op;
        if (k >= copy_d && k <= copy_d_minus && op.distance == distance_rule::stride &&
            op.distance_bias == (k == copy_d        ? 0
                                 : k == copy_d_plus ? 1
                                                    : -1))
            return op;
        if ((k == near_copy && op.distance == distance_rule::operand8) ||
            (k == far_copy && op.distance == distance_rule::operand16))
            return op;
    }
    return block_operations[0];
}

struct kind_rule {
    std::uint8_t opcode;
    std::uint8_t cost;       // stream bytes
    std::uint8_t period;     // pattern runs: pattern size; copies: 1
    std::uint16_t fewest;    // output bytes, at least
    std::uint16_t most;      // output bytes, at most
    std::uint8_t count_base; // the count operand is (repeats or bytes) - count_base
};

constexpr kind_rule rule_of(kind k) {
    if (k == literal)
        return {0, 1, 1, 1, 1, 0};
    const block_operation &op = operation_of(k);
    std::uint8_t period = op.pattern_size > 0 ? op.pattern_size : 1;
    return {op.opcode,
            op.length,
            period,
            static_cast<std::uint16_t>(period * op.count_bias),
            static_cast<std::uint16_t>(period * (largest_count + op.count_bias)),
            op.count_bias};
}

constexpr kind_rule rules[kind_count] = {
    rule_of(literal),   rule_of(run1),     rule_of(run2),        rule_of(run3),
    rule_of(run4),      rule_of(copy_d),   rule_of(copy_d_plus), rule_of(copy_d_minus),
    rule_of(near_copy), rule_of(far_copy),
};

// The escape: the operation without a count byte, whose one operand is a literal.
constexpr std::uint8_t escape = [] {
    for (const block_operation &op : block_operations)
        if (!detail::has_count_byte(op))
            return op.opcode;
    return std::uint8_t{0};
}();

bool is_opcode(std::uint8_t b) {
    return detail::operation_of.of[b] != 0;
}

// The distances of the near and far copies: operand + bias.
constexpr std::size_t near_nearest = operation_of(near_copy).distance_bias;
constexpr std::size_t near_farthest = 0xFF + near_nearest;
constexpr std::size_t far_nearest = operation_of(far_copy).distance_bias;
constexpr std::size_t far_farthest = 0xFFFF + far_nearest;
constexpr std::size_t longest_copy = std::max(rules[near_copy].most, rules[far_copy].most);
constexpr std::size_t shortest_copy = std::min(rules[near_copy].fewest, rules[far_copy].fewest);
static_assert(shortest_copy == 4, "the hash of a position reads its four bytes");

static_assert(rules[copy_d].fewest == 3 && rules[run4].most == 1028 && near_farthest == 259 &&
              far_farthest == 65540 && longest_copy == 260 && escape == 0xD0);

constexpr unsigned hash_bits = 16; // at most; a small block uses fewer, to clear fewer heads
constexpr unsigned fewest_hash_bits = 10;
// Ring of chain links, each the distance to the previous position of the same hash (0: none
// that a far copy reaches); more links than the far window, so a link in reach is current.
constexpr std::size_t chain_size = 1u << 17;
constexpr std::size_t chain_depth = 24; // candidates tried at each position
// ... and where a long copy taken outright ends: copies found inside it were not looked for.
constexpr std::size_t deep_chain_depth = 256;
constexpr std::size_t recent_chain_depth = 96; // there, when a recent distance reaches far
// A copy or run of this many bytes or more is taken outright (see take_long_copy).
constexpr std::size_t nice_length = 32;
constexpr std::uint32_t no_position = 0xFFFFFFFF;

// Equal bytes from a and b on, at most limit.
std::size_t match_length(const std::uint8_t *a, const std::uint8_t *b, std::size_t limit) {
    std::size_t n = 0;
    if constexpr (std::endian::native == std::endian::little) {
        while (limit - n >= 8) {
            std::uint64_t x = 0;
            std::uint64_t y = 0;
            std::memcpy(&x, a + n, 8);
            std::memcpy(&y, b + n, 8);
            if (x != y)
                return n + static_cast<std::size_t>(std::countr_zero(x ^ y) / 8);
            n += 8;
        }
    }
    while (n < limit && a[n] == b[n])
        ++n;
    return n;
}

std::uint32_t hash4(const std::uint8_t *p, unsigned bits) {
    std::uint32_t v = 0;
    std::memcpy(&v, p, 4);
    return (v * 2654435761u) >> (32 - bits);
}

// A starting point waiting in a queue: where it starts, the last end it reaches, the price of
// the bytes before it, and the distance operand of far and near copies.
struct start {
    std::uint32_t pos;
    std::uint32_t end;
    std::uint32_t price;
    std::uint32_t distance;
};

// Starting points of one kind with increasing prices and non-decreasing ends: the front is the
// cheapest that still reaches the current position. At most 257 are ever waiting.
constexpr std::uint32_t queue_size = 512;

struct queue_ends {
    std::uint32_t head; // front
    std::uint32_t tail; // one past the back
};

// Consecutive matches at one distance: run is how many bytes match from the current position
// on. Going one position forward shortens the run by one, so each is measured once.
struct run_tracker {
    std::size_t run = 0;
    std::size_t distance = 0;
    std::size_t first = 0; // the first position whose copy source is a known byte

    void reset(std::size_t d, std::size_t lowest_source) {
        run = 0;
        distance = d;
        first = d == 0 ? SIZE_MAX : lowest_source + d;
    }
    void advance(const std::uint8_t *full, std::size_t x, std::size_t end) {
        if (run > 0) {
            --run;
        } else if (x >= first && full[x] == full[x - distance]) {
            run = match_length(full + x, full + x - distance, end - x);
        }
    }
};

// The best copy found so far at this position within one window of distances.
struct best_copy {
    std::size_t distance = 0;
    std::size_t run = 0; // uncapped
};

// Where each kind starting at a position ends at the farthest (0: it cannot start there), with
// the distance operands of the far and near copies; kept for a few positions, until pushed.
struct start_ends {
    std::uint32_t end[kind_count];
    std::uint32_t near_distance;
    std::uint32_t far_distance;
};
constexpr std::uint32_t unreachable = 0x3FFFFFFF; // a price no stream reaches
constexpr std::size_t recent = 16; // ring of start_ends and prices, more than the longest fewest

// The copies have one queue each; a pattern run of k bytes ends a whole number of patterns on,
// so its starts wait in k queues, one for each position modulo k.
constexpr std::size_t queue_count = 5 + 1 + 2 + 3 + 4;

template <int K> std::size_t queue_of(std::size_t x) {
    if constexpr (K >= copy_d) {
        return static_cast<std::size_t>(K - copy_d);
    } else {
        constexpr std::size_t period = rules[K].period;
        return 5 + period * (period - 1) / 2 + x % period;
    }
}

// How each position was reached on the cheapest path: the operation that ends there.
struct step {
    std::uint16_t length;
    std::uint8_t how; // a kind
};

} // namespace

struct block_encoder::state {
    std::unique_ptr<std::uint8_t[]> full{new std::uint8_t[decode_capacity]}; // header + content
    std::unique_ptr<step[]> steps{new step[decode_capacity + 1]};
    std::unique_ptr<std::uint16_t[]> distances{new std::uint16_t[decode_capacity + 1]};
    std::unique_ptr<std::uint32_t[]> heads{new std::uint32_t[1u << hash_bits]};
    std::unique_ptr<std::uint16_t[]> links{new std::uint16_t[chain_size]};
    std::unique_ptr<start[]> waiting{new start[queue_count * queue_size]};
    queue_ends queues[queue_count];
    start_ends ends[recent];
    bool any_start[recent]; // whether ends[i] has a kind that can start there
    std::uint32_t live = 0; // one bit for each queue that holds a start
    std::uint32_t prices[recent];

    std::size_t end = 0; // bytes of full
    unsigned bits = 0;   // of the hash, for this block
    // Positions a long copy taken outright passed over: they have no price, and no operation
    // starts there.
    std::size_t passed_from = 0, passed_to = 0;
    std::uint32_t taken_price = 0;      // the price the long copy gives passed_to
    std::size_t long_distances[4] = {}; // of the last far and near copies taken whole
    std::size_t stride = 0;
    best_copy near, far;
    run_tracker fixed[3];   // distances D, D + 1, D - 1
    run_tracker periods[5]; // distances 1-4, for the pattern runs

    std::size_t parse();
    std::uint32_t insert(std::size_t x);
    std::uint32_t next(std::size_t from) const;
    void offer_copy(std::size_t x, std::size_t distance, std::size_t limit);
    void find_copies(std::size_t x);
    void note_starts(std::size_t x);
    template <int K>
    void consider(std::size_t x, std::uint32_t &best, step &how, std::uint16_t &distance);
    void reach(std::size_t x);
    std::size_t take_long_copy(std::size_t x);
    std::size_t emit(std::uint8_t *out) const;
};

// Puts x at the head of its hash chain; returns the position that was there.
std::uint32_t block_encoder::state::insert(std::size_t x) {
    std::uint32_t h = hash4(full.get() + x, bits);
    std::uint32_t previous = heads[h];
    heads[h] = static_cast<std::uint32_t>(x);
    std::size_t distance = previous == no_position ? 0 : x - previous;
    links[x % chain_size] = static_cast<std::uint16_t>(distance > 0xFFFF ? 0 : distance);
    return previous;
}

std::uint32_t block_encoder::state::next(std::size_t from) const {
    std::uint16_t distance = links[from % chain_size];
    return distance == 0 ? no_position : static_cast<std::uint32_t>(from - distance);
}

// Takes the copy from distance back at x as the near or far copy where it is longer.
void block_encoder::state::offer_copy(std::size_t x, std::size_t distance, std::size_t limit) {
    const std::uint8_t *b = full.get();
    bool near_wants = distance <= near_farthest && near.run < rules[near_copy].most;
    bool far_wants = distance >= far_nearest && far.run < rules[far_copy].most;
    std::size_t beat = near_wants && far_wants ? std::min(near.run, far.run)
                       : near_wants            ? near.run
                                               : far.run;
    std::size_t from = x - distance;
    if (beat >= limit || b[x + beat] != b[from + beat])
        return;
    std::size_t n = match_length(b + x, b + from, limit);
    if (n == longest_copy)
        n += match_length(b + x + n, b + from + n, end - x - n);
    if (near_wants && n > near.run)
        near = {distance, n};
    if (far_wants && n > far.run)
        far = {distance, n};
}

// The longest near and far copies at x, from the hash chain; last position's copies, one byte
// shorter, stand unless something beats them, which keeps their ends non-decreasing. Where a
// long copy taken whole ends, the copies that began inside it were not followed: the
// distances of the last long copies are tried first, and the chain is followed deeply unless
// they reach far.
void block_encoder::state::find_copies(std::size_t x) {
    near.run = near.run > 0 ? near.run - 1 : 0;
    far.run = far.run > 0 ? far.run - 1 : 0;
    if (end - x < shortest_copy)
        return;
    std::uint32_t candidate = insert(x);
    std::size_t limit = std::min(longest_copy, end - x);
    std::size_t depth = chain_depth;
    if (x == passed_to) {
        for (std::size_t d : long_distances)
            if (d >= near_nearest && d + first_known <= x)
                offer_copy(x, d, limit);
        depth = far.run < nice_length ? deep_chain_depth : recent_chain_depth;
    }
    for (std::size_t tries = 0; candidate != no_position && tries < depth; ++tries) {
        std::size_t distance = x - candidate;
        if (distance > far_farthest)
            break;
        if ((distance > near_farthest || near.run >= rules[near_copy].most) &&
            far.run >= rules[far_copy].most)
            break; // both capped at their longest, or past the near window with far capped
        candidate = next(x - distance);
        if (distance >= near_nearest)
            offer_copy(x, distance, limit);
    }
}

// Records which kinds can start at x and how far each reaches; the pattern runs are known
// once their periodic stretch is measured, k bytes later, for the start k bytes back.
void block_encoder::state::note_starts(std::size_t x) {
    const std::uint8_t *b = full.get();
    start_ends &here = ends[x % recent];
    for (int i = 0; i < 3; ++i) {
        fixed[i].advance(b, x, end);
        std::size_t run = fixed[i].run;
        here.end[copy_d + i] =
            run >= rules[copy_d].fewest
                ? static_cast<std::uint32_t>(x + std::min<std::size_t>(rules[copy_d].most, run))
                : 0u;
    }
    find_copies(x);
    here.end[near_copy] =
        near.run >= rules[near_copy].fewest
            ? static_cast<std::uint32_t>(x + std::min<std::size_t>(rules[near_copy].most, near.run))
            : 0u;
    here.near_distance = static_cast<std::uint32_t>(near.distance - near_nearest);
    here.end[far_copy] =
        far.run >= rules[far_copy].fewest
            ? static_cast<std::uint32_t>(x + std::min<std::size_t>(rules[far_copy].most, far.run))
            : 0u;
    here.far_distance = static_cast<std::uint32_t>(far.distance - far_nearest);
    any_start[x % recent] = here.end[copy_d] != 0 || here.end[copy_d_plus] != 0 ||
                            here.end[copy_d_minus] != 0 || here.end[near_copy] != 0 ||
                            here.end[far_copy] != 0;
    for (std::size_t k = 1; k <= 4; ++k) {
        here.end[run1 + k - 1] = 0;
        periods[k].advance(b, x, end);
        if (x < header_size + k)
            continue;
        const kind_rule &r = rules[run1 + k - 1];
        std::size_t repeats = std::min<std::size_t>(r.most / k, (k + periods[k].run) / k);
        if (repeats * k >= r.fewest) {
            ends[(x - k) % recent].end[run1 + k - 1] =
                static_cast<std::uint32_t>(x - k + repeats * k);
            any_start[(x - k) % recent] = true;
        }
    }
}

// Offers the cheapest waiting start of kind K that reaches x, after queueing the one that
// reaches x first.
template <int K>
void block_encoder::state::consider(std::size_t x, std::uint32_t &best, step &how,
                                    std::uint16_t &distance) {
    constexpr kind_rule r = rules[K];
    std::size_t qi = queue_of<K>(x);
    queue_ends &q = queues[qi];
    start *items = waiting.get() + qi * queue_size;
    std::size_t p = x - r.fewest;
    const start_ends &e = ends[p % recent];
    if (x >= header_size + r.fewest && (p < passed_from || p >= passed_to) && e.end[K] >= x) {
        std::uint32_t price = prices[p % recent];
        while (q.head != q.tail && items[(q.tail - 1) % queue_size].price >= price)
            --q.tail;
        std::uint32_t d = K == near_copy ? e.near_distance : K == far_copy ? e.far_distance : 0u;
        items[q.tail++ % queue_size] = {static_cast<std::uint32_t>(p), e.end[K], price, d};
        assert(q.tail - q.head <= queue_size);
        live |= 1u << qi;
    }
    while (q.head != q.tail && items[q.head % queue_size].end < x)
        ++q.head;
    if (q.head == q.tail) {
        live &= ~(1u << qi);
        return;
    }
    const start &s = items[q.head % queue_size];
    if (s.price + r.cost < best) {
        best = s.price + r.cost;
        how = {static_cast<std::uint16_t>(x - s.pos), static_cast<std::uint8_t>(K)};
        distance = static_cast<std::uint16_t>(s.distance);
    }
}

// The cheapest way to produce the first x bytes: a literal after x - 1, or the cheapest
// waiting start of each kind.
void block_encoder::state::reach(std::size_t x) {
    std::uint32_t best = prices[(x - 1) % recent] + (is_opcode(full[x - 1]) ? 2u : 1u);
    step how{1, literal};
    std::uint16_t distance = 0;
    // Most positions of content that does not repeat have nothing waiting and nothing to queue.
    bool queueing = false;
    for (int k = run1; k < kind_count; ++k)
        queueing |= x >= header_size + rules[k].fewest && any_start[(x - rules[k].fewest) % recent];
    if (live == 0 && !queueing) {
        prices[x % recent] = best;
        steps[x] = how;
        distances[x] = distance;
        return;
    }
    consider<copy_d>(x, best, how, distance);
    consider<copy_d_plus>(x, best, how, distance);
    consider<copy_d_minus>(x, best, how, distance);
    consider<near_copy>(x, best, how, distance);
    consider<far_copy>(x, best, how, distance);
    consider<run1>(x, best, how, distance);
    consider<run2>(x, best, how, distance);
    consider<run3>(x, best, how, distance);
    consider<run4>(x, best, how, distance);
    prices[x % recent] = best;
    steps[x] = how;
    distances[x] = distance;
}

// Takes the copy or run that reaches farthest (less its cost) from x, or the pattern run from
// x - k whose periodic stretch is known once x is reached, when it covers nice_length bytes or
// more: the parse passes over the positions it covers (their prices, starts and searches) and
// goes on from its end, where the starts queued before x still stand and the hash chain is
// searched deeply for the copies that began inside it. Returns where the parse goes on.
//
// Long copies are most of a picture's content, and most of the parse's time went there; taken
// whole, the benchmark corpus's blocks come out about 1.5 % larger than by the full parse
// (README).
std::size_t block_encoder::state::take_long_copy(std::size_t x) {
    std::size_t from = x, to = 0, score = 0;
    int how = literal;
    std::uint16_t operand = 0;
    auto offer = [&](std::size_t start, std::size_t length, int k, std::uint16_t d) {
        std::size_t value = start + length - rules[k].cost;
        if (length > 0 && value > score && prices[start % recent] < unreachable) {
            score = value;
            from = start;
            to = start + length;
            how = k;
            operand = d;
        }
    };
    for (int i = 0; i < 3; ++i)
        offer(x, std::min<std::size_t>(fixed[i].run, rules[copy_d].most), copy_d + i, 0);
    offer(x, std::min<std::size_t>(near.run, rules[near_copy].most), near_copy,
          static_cast<std::uint16_t>(near.distance - near_nearest));
    offer(x, std::min<std::size_t>(far.run, rules[far_copy].most), far_copy,
          static_cast<std::uint16_t>(far.distance - far_nearest));
    for (std::size_t k = 1; k <= 4; ++k) {
        if (x < header_size + k || (x - k >= passed_from && x - k < passed_to))
            continue;
        const kind_rule &r = rules[run1 + k - 1];
        std::size_t repeats = std::min<std::size_t>(r.most / k, (k + periods[k].run) / k);
        if (repeats * k >= r.fewest)
            offer(x - k, repeats * k, run1 + static_cast<int>(k) - 1, 0);
    }
    if (to < from + nice_length || to <= x + 1)
        return x + 1;
    taken_price = prices[from % recent] + rules[how].cost;
    if (how == near_copy || how == far_copy) {
        std::size_t d = how == near_copy ? near.distance : far.distance;
        if (std::find(std::begin(long_distances), std::end(long_distances), d) ==
            std::end(long_distances)) {
            std::copy_backward(long_distances, long_distances + 3, long_distances + 4);
            long_distances[0] = d;
        }
    }
    steps[to] = {static_cast<std::uint16_t>(to - from), static_cast<std::uint8_t>(how)};
    distances[to] = operand;
    passed_from = x + 1;
    passed_to = to;
    for (std::size_t y = std::max(x + 1, to - std::min<std::size_t>(to, recent)); y < to; ++y) {
        prices[y % recent] = unreachable;
        std::fill(std::begin(ends[y % recent].end), std::end(ends[y % recent].end), 0u);
        any_start[y % recent] = false;
    }
    std::size_t passed = to - x - 1; // positions x + 1 to to - 1
    for (run_tracker *t :
         {&fixed[0], &fixed[1], &fixed[2], &periods[1], &periods[2], &periods[3], &periods[4]})
        t->run = t->run > passed ? t->run - passed : 0;
    near.run = near.run > passed ? near.run - passed : 0;
    far.run = far.run > passed ? far.run - passed : 0;
    for (std::size_t y = x + 1; y < to && end - y >= shortest_copy; ++y)
        insert(y);
    return to;
}

std::size_t block_encoder::state::parse() {
    for (queue_ends &q : queues)
        q = {0, 0};
    live = 0;
    std::fill(std::begin(any_start), std::end(any_start), false);
    bits = std::clamp(static_cast<unsigned>(std::bit_width(end)), fewest_hash_bits, hash_bits);
    std::fill(heads.get(), heads.get() + (std::size_t{1} << bits), no_position);
    near = far = {};
    std::fill(std::begin(long_distances), std::end(long_distances), 0);
    fixed[0].reset(stride, first_known);
    fixed[1].reset(stride + 1, first_known);
    fixed[2].reset(stride == 0 ? 0 : stride - 1, first_known);
    for (std::size_t k = 1; k <= 4; ++k)
        periods[k].reset(k, header_size);
    for (std::size_t x = first_known; x < header_size && end - x >= shortest_copy; ++x)
        insert(x);
    prices[header_size % recent] = 0;
    passed_from = passed_to = 0;
    for (std::size_t x = header_size; x <= end;) {
        if (x > header_size) {
            step taken = steps[x];
            std::uint16_t taken_distance = distances[x];
            reach(x);
            if (x == passed_to && taken_price <= prices[x % recent]) {
                prices[x % recent] = taken_price;
                steps[x] = taken;
                distances[x] = taken_distance;
            }
        }
        if (x == end)
            break;
        note_starts(x);
        x = take_long_copy(x);
    }
    return prices[end % recent];
}

// Writes the operations of the cheapest path, first to last; returns their length.
std::size_t block_encoder::state::emit(std::uint8_t *out) const {
    // Turn the path's back links into forward links, in place: steps[p] becomes the step
    // that starts at p.
    std::size_t x = end;
    step next = {0, literal};
    std::uint16_t next_distance = 0;
    while (x > header_size) {
        step s = steps[x];
        std::uint16_t d = distances[x];
        steps[x] = next;
        distances[x] = next_distance;
        next = s;
        next_distance = d;
        x -= s.length;
    }
    const std::uint8_t *b = full.get();
    std::size_t out_pos = 0;
    for (std::size_t p = header_size; p < end;) {
        step s = p == header_size ? next : steps[p];
        std::uint16_t d = p == header_size ? next_distance : distances[p];
        const kind_rule &r = rules[s.how];
        switch (s.how) {
        case literal:
            if (is_opcode(b[p]))
                out[out_pos++] = escape;
            out[out_pos++] = b[p];
            break;
        case run1:
        case run2:
        case run3:
        case run4:
            out[out_pos++] = r.opcode;
            std::memcpy(out + out_pos, b + p, r.period);
            out_pos += r.period;
            out[out_pos++] = static_cast<std::uint8_t>(s.length / r.period - r.count_base);
            break;
        case far_copy:
            out[out_pos++] = r.opcode;
            out[out_pos++] = static_cast<std::uint8_t>(d & 0xFF);
            out[out_pos++] = static_cast<std::uint8_t>(d >> 8);
            out[out_pos++] = static_cast<std::uint8_t>(s.length - r.count_base);
            break;
        case near_copy:
            out[out_pos++] = r.opcode;
            out[out_pos++] = static_cast<std::uint8_t>(d);
            out[out_pos++] = static_cast<std::uint8_t>(s.length - r.count_base);
            break;
        default:
            out[out_pos++] = r.opcode;
            out[out_pos++] = static_cast<std::uint8_t>(s.length - r.count_base);
            break;
        }
        p += s.length;
    }
    return out_pos;
}

block_encoder::block_encoder() : state_(new state) {}

block_encoder::~block_encoder() {
    delete state_;
}

namespace {

void put_u24(std::uint8_t *at, std::size_t value) {
    at[0] = static_cast<std::uint8_t>(value & 0xFF);
    at[1] = static_cast<std::uint8_t>(value >> 8 & 0xFF);
    at[2] = static_cast<std::uint8_t>(value >> 16 & 0xFF);
}

std::size_t round_up_4(std::size_t n) {
    return (n + 3) & ~static_cast<std::size_t>(3);
}

} // namespace

status block_encoder::encode(std::span<const std::uint8_t, 20> header,
                             std::span<const std::uint8_t> content, unsigned stride,
                             std::vector<std::uint8_t> &block) {
    if (content.size() > content_capacity)
        return status::too_large;
    state &s = *state_;
    std::memcpy(s.full.get(), header.data(), header_size);
    std::memset(s.full.get(), 0, first_known);
    if (!content.empty())
        std::memcpy(s.full.get() + header_size, content.data(), content.size());
    s.end = header_size + content.size();
    s.stride = std::min(stride, largest_stride);
    std::size_t stream_length = s.parse();

    // A stored block needs content, and content that does not start with the marker, since the
    // decoder tells the forms apart by the byte at offset 12.
    bool storable = !content.empty() && content[0] != compressed_marker;
    std::size_t stored_size = header_size + content.size();
    if (storable && round_up_4(stored_size) <= round_up_4(stream_start + stream_length)) {
        block.assign(round_up_4(stored_size), 0);
        std::memcpy(block.data(), s.full.get(), stored_size);
        put_u24(block.data(), stored_size);
        return status::ok;
    }
    block.assign(round_up_4(stream_start + stream_length), 0);
    std::memcpy(block.data(), header.data(), stream_start);
    put_u24(block.data(), stream_start + stream_length);
    block[12] = compressed_marker;
    block[14] = static_cast<std::uint8_t>(s.stride & 0xFF);
    block[15] = static_cast<std::uint8_t>(s.stride >> 8);
    put_u24(block.data() + 16, stream_length);
    std::size_t written = s.emit(block.data() + stream_start);
    assert(written == stream_length);
    (void)written;
    return status::ok;
}

} // namespace ar2bmp
