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
// copy may overlap its own output. Bytes 0-2 of the header are the block's size, known only
// at the end: no copy reads them. Bytes 3-11 are the template's and may be copied from.
//
// Every operation costs a fixed number of stream bytes whatever its count, so the shortest
// stream is a shortest path: price[x] is the fewest stream bytes that produce the first x
// bytes of the decode buffer. An operation of one kind starting at p can end anywhere in
// [p + fewest, e(p)]: a copy at any count up to the longest match in its window of distances
// (the count is one operand byte, so every shorter count is there too), a pattern run at any
// whole number of patterns within its periodic stretch. And e(p) never decreases from one
// start to the next (a match at p continues at p + 1, one byte shorter, at the same distance;
// a periodic stretch at p continues at p + k, k bytes shorter). So the cheapest start of a kind
// that reaches x is the front of a monotone queue of starts, and one forward pass gives every
// price exactly; the cheapest path is then traced back from the end.
//
// The pass needs, at every position, the longest match in each window. The D, D + 1 and
// D - 1 copies and the pattern runs follow their one distance along. The near and far copies
// search binary trees of the earlier positions, one tree for each hash of a position's first
// four bytes (no copy is shorter), ordered by the bytes from the position on (as far as the
// longest copy) and each node more recent than its children, as the near-optimal parsers of
// the deflate and LZ4 compressors keep them. A walk from the root towards the position's
// place in that order meets both its neighbours in the order, one of which is its longest
// match; the nodes within the near window are the top of the tree, so the walk meets their
// neighbours too. A tree holds the positions from 5 back on only, so that no nearer position
// (a distance no far copy has) stands between the neighbours; the near copy's distance 4 is
// followed along like D.
//
// Inside a run of one byte the positions of the run come in the trees' order as in the
// block's, and one tree of them would be a chain that every search in the run walks from end to
// end. So a position from which a bytes v follow (a >= 4, counted up to the longest copy) goes
// to a tree of its own for v and a, which holds one position of each run. A copy at such a
// position that ends within the run is never shorter than the run operation 0xD2 (3 bytes for
// 4 to 259 bytes v, the near copy's cost and counts; a far copy costs 4), so only copies that
// reach past the run count, and every one of them starts where a bytes v follow: the tree of
// v and a gives the longest of them (a of the longest copy: every position with as many).
#include "ar2bmp/edit.h"
#include "archive/block_code.h"
#include "common/little_endian.h"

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
using detail::put_u16;
using detail::put_u24;
using detail::round_up_4;
using detail::stream_start;

constexpr std::size_t header_size = detail::block_header_size; // the decode buffer's first bytes
constexpr std::size_t content_capacity = decode_capacity - header_size;
constexpr std::size_t first_known = 3;      // the first header byte a copy may read
constexpr unsigned largest_stride = 0xFFFF; // the stride field is 16 bits
constexpr std::size_t largest_count = 255;  // a count byte's largest value, before its bias

// The kinds of operation the parse chooses from.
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
constexpr const block_operation &table_row(kind k) {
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
    const block_operation &op = table_row(k);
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

// The distances of the near and far copies: operand + bias.
constexpr std::size_t near_nearest = table_row(near_copy).distance_bias;
constexpr std::size_t near_farthest = 0xFF + near_nearest;
constexpr std::size_t far_nearest = table_row(far_copy).distance_bias;
constexpr std::size_t far_farthest = 0xFFFF + far_nearest;
constexpr std::size_t longest_copy = std::max(rules[near_copy].most, rules[far_copy].most);
constexpr std::size_t shortest_copy = std::min(rules[near_copy].fewest, rules[far_copy].fewest);
static_assert(shortest_copy == 4, "a tree is chosen by the hash of a position's four bytes");
static_assert(near_nearest + 1 == far_nearest, "the near copy's distance below the trees' is 4");

static_assert(rules[copy_d].fewest == 3 && rules[run4].most == 1028 && near_farthest == 259 &&
              far_farthest == 65540 && longest_copy == 260 && escape == 0xD0);

constexpr unsigned hash_bits = 16; // at most; a small block uses fewer, to clear fewer roots
constexpr unsigned fewest_hash_bits = 10;
// After the hashed trees, one tree for each byte value v and run length k of 4 to the longest
// copy: the positions from which k bytes v follow (the last of them: k or more).
constexpr std::size_t run_lengths = longest_copy + 1;
constexpr std::size_t run_trees = std::size_t{1} << hash_bits;
constexpr std::size_t tree_count = run_trees + 256 * run_lengths;
// The trees' nodes, two children each, in a ring of positions longer than the far window: a
// node within reach is current. A child before the far window is no child (0 is before it).
constexpr std::size_t tree_ring = std::size_t{1} << 17;
static_assert(tree_ring > far_farthest);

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

// The oldest position a walk at x may meet: positions farther back than the far window are
// no nodes. Never 0, which stands for no child.
std::size_t oldest_node(std::size_t x) {
    return x > far_farthest ? x - far_farthest : 1;
}

// Matches at one distance: run is how many bytes match from the current position on. Going
// one position forward shortens the run by one, so each is measured once.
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

// The longest match at a position within one window of distances.
struct match {
    std::uint32_t distance = 0;
    std::uint32_t length = 0;
};

// The nodes a search met, in order, each with the length of its match: the insertion of the
// same position four positions later meets a subsequence of them (the nodes inserted since
// split the tree, which keeps each path's order), and takes their lengths from here instead of
// comparing bytes again. Nodes past the capacity are compared again.
//
// Where no position inserted since the search went to the same tree, the tree is as the search
// saw it, and the insertion meets exactly the nodes of the search, on the same sides: it then
// only relinks them, without walking the children again.
struct visit {
    std::uint32_t node;
    std::uint16_t length;
    std::uint8_t before; // 1: the node comes before the position in the tree's order
};
constexpr std::size_t path_capacity = 48;
struct search_path {
    visit visits[path_capacity];
    std::size_t count = 0;
    bool whole = false; // every node the search met is in visits
};
constexpr std::size_t path_ring = 8; // paths kept, more than the insertion lags its search

// A starting point waiting in a queue: where it starts, the last end it reaches, the price of
// the bytes before it, and what the operation is (a kind) with its distance operand.
struct start {
    std::uint32_t pos;
    std::uint32_t end;
    std::uint32_t price;
    std::uint16_t operand;
    std::uint8_t how;
};

// Starting points of one kind with increasing prices and non-decreasing ends: the front is the
// cheapest that still reaches the current position. At most 257 are ever waiting.
constexpr std::uint32_t queue_size = 512;

struct queue_ends {
    std::uint32_t head; // front
    std::uint32_t tail; // one past the back
};

// Where each kind starting at a position ends at the farthest (0: it cannot start there), with
// the near and far copies' distance operands and which of the three D copies reaches farthest
// (the three share one queue, that of copy_d); kept for a few positions, until queued.
struct start_ends {
    std::uint32_t end[kind_count];
    std::uint16_t near_operand;
    std::uint16_t far_operand;
    std::uint8_t d_copy;
};
constexpr std::size_t recent = 16; // ring of start_ends and prices, more than the longest fewest

// The D copies and the near and far copies have one queue each; a pattern run of k bytes ends
// a whole number of patterns on, so its starts wait in k queues, one for each position modulo k.
constexpr std::size_t queue_count = 3 + 1 + 2 + 3 + 4;

template <int K> std::size_t queue_of(std::size_t x) {
    if constexpr (K == copy_d) {
        return 0;
    } else if constexpr (K == near_copy || K == far_copy) {
        return K - near_copy + 1;
    } else {
        constexpr std::size_t period = rules[K].period;
        return 3 + period * (period - 1) / 2 + x % period;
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
    std::unique_ptr<std::uint16_t[]> operands{new std::uint16_t[decode_capacity + 1]};
    std::unique_ptr<std::uint32_t[]> roots{new std::uint32_t[tree_count]()};
    std::unique_ptr<std::uint32_t[]> used_run_trees{new std::uint32_t[256 * run_lengths]};
    std::size_t used_run_tree_count = 0;
    // Children of the node at position p: 2 (p % tree_ring), lesser, and the one after, greater.
    std::unique_ptr<std::uint32_t[]> children{new std::uint32_t[2 * tree_ring]};
    std::unique_ptr<start[]> waiting{new start[queue_count * queue_size]};
    std::unique_ptr<search_path[]> paths{new search_path[path_ring]};
    queue_ends queues[queue_count];
    start_ends ends[recent];
    // For each of the next positions x, one bit (1 << kind) for each kind whose start at
    // x - fewest can be queued at x: only then its queue gets one.
    std::uint16_t due[recent];
    std::uint32_t live = 0; // one bit for each queue that holds a start
    std::uint32_t prices[recent];

    std::size_t end = 0; // bytes of full
    unsigned bits = 0;   // of the hash, for this block
    std::size_t stride = 0;
    run_tracker fixed[3];          // distances D, D + 1, D - 1
    run_tracker nearest;           // the near copy's distance 4, which the trees do not hold
    run_tracker periods[5];        // distances 1-4, for the pattern runs
    std::size_t run_after = 0;     // bytes equal to the latest position's from it on, it included
    std::uint16_t runs[path_ring]; // run_after of the latest positions, at most the longest copy
    std::uint32_t inserted_in[path_ring] = {}; // the tree each of the latest insertions went to

    void note_run(std::size_t x);
    std::size_t tree_of(std::size_t p) const;
    std::uint32_t &root_for_insert(std::size_t q);

    void insert(std::size_t q, const search_path *searched);
    void relink(std::size_t q, const search_path &searched);
    bool tree_unchanged(std::size_t q, std::size_t tree) const;
    void search(std::size_t x, match &near, match &far, search_path &path) const;
    void note_starts(std::size_t x);
    void note_due(std::size_t p, int k) {
        due[(p + rules[k].fewest) % recent] |= static_cast<std::uint16_t>(1u << k);
    }
    template <int K>
    void consider(std::size_t x, bool push, std::uint32_t &best, step &how, std::uint16_t &operand);
    void reach(std::size_t x);
    std::size_t parse();
    std::size_t emit(std::uint8_t *out) const;
};

// Measures how many bytes equal to full[x] follow from x on, x included.
void block_encoder::state::note_run(std::size_t x) {
    const std::uint8_t *b = full.get();
    if (run_after > 1)
        --run_after;
    else
        run_after = 1 + match_length(b + x + 1, b + x, end - x - 1);
    runs[x % path_ring] = static_cast<std::uint16_t>(std::min(run_after, longest_copy));
}

// A position inside a run (its four bytes equal) belongs to the tree of its byte and run
// length, any other to the tree of the hash of its four bytes (see the top of the file).
std::size_t block_encoder::state::tree_of(std::size_t p) const {
    std::size_t k = runs[p % path_ring];
    if (k < shortest_copy)
        return hash4(full.get() + p, bits);
    return run_trees + full[p] * run_lengths + k;
}

std::uint32_t &block_encoder::state::root_for_insert(std::size_t q) {
    std::size_t t = tree_of(q);
    inserted_in[q % path_ring] = static_cast<std::uint32_t>(t);
    if (t >= run_trees && roots[t] == 0)
        used_run_trees[used_run_tree_count++] = static_cast<std::uint32_t>(t - run_trees);
    return roots[t];
}

// Makes q the root of its tree: the walk from the old root towards q's place splits the tree
// into the nodes before q and those after it, which become q's two subtrees. A node whose
// bytes equal q's as far as the longest copy is left out, q taking its place: q is nearer to
// every later position. searched, where not null, is q's own search, whose lengths it takes.
void block_encoder::state::insert(std::size_t q, const search_path *searched) {
    const std::uint8_t *b = full.get();
    std::uint32_t &root = root_for_insert(q);
    if (searched != nullptr && searched->whole && tree_unchanged(q, inserted_in[q % path_ring])) {
        assert(searched->count == 0 ? root < oldest_node(q) : root == searched->visits[0].node);
        root = static_cast<std::uint32_t>(q);
        relink(q, *searched);
        return;
    }
    std::size_t node = root;
    root = static_cast<std::uint32_t>(q);
    std::uint32_t *lesser = &children[2 * (q % tree_ring)]; // where the next lesser node goes
    std::uint32_t *greater = lesser + 1;
    std::size_t oldest = oldest_node(q);
    std::size_t limit = std::min(longest_copy, end - q);
    std::size_t lesser_length = 0, greater_length = 0; // matched with the last of each
    std::size_t known = 0, known_end = searched != nullptr ? searched->count : 0;
    while (node >= oldest) {
        std::uint32_t *below = &children[2 * (node % tree_ring)];
        std::size_t n = 0;
        while (known < known_end && searched->visits[known].node != node)
            ++known;
        if (known < known_end) {
            n = searched->visits[known].length;
        } else {
            // Every node between two neighbours shares what both share with q.
            n = std::min(lesser_length, greater_length);
            n += match_length(b + q + n, b + node + n, limit - n);
            known = known_end;
        }
        if (n >= limit) {
            *lesser = below[0];
            *greater = below[1];
            return;
        }
        if (b[node + n] < b[q + n]) {
            *lesser = static_cast<std::uint32_t>(node);
            lesser = &below[1];
            node = below[1];
            lesser_length = n;
        } else {
            *greater = static_cast<std::uint32_t>(node);
            greater = &below[0];
            node = below[0];
            greater_length = n;
        }
    }
    *lesser = 0;
    *greater = 0;
}

// Whether none of the positions inserted since q's search (the four before q) went to tree.
bool block_encoder::state::tree_unchanged(std::size_t q, std::size_t tree) const {
    for (std::size_t k = 1; k < far_nearest; ++k)
        if (inserted_in[(q - k) % path_ring] == tree)
            return false;
    return true;
}

// Inserts q along the nodes its search met, in the tree as the search saw it: each goes to the
// side of q it lies on, where the last node on that side had its child towards q.
void block_encoder::state::relink(std::size_t q, const search_path &searched) {
    std::size_t limit = std::min(longest_copy, end - q);
    std::uint32_t *slot[2] = {&children[2 * (q % tree_ring) + 1], &children[2 * (q % tree_ring)]};
    for (std::size_t i = 0; i < searched.count; ++i) {
        const visit &v = searched.visits[i];
        std::uint32_t *below = &children[2 * (v.node % tree_ring)];
        if (v.length >= limit) {
            *slot[1] = below[0];
            *slot[0] = below[1];
            return;
        }
        *slot[v.before] = v.node;
        slot[v.before] = &below[v.before];
    }
    *slot[0] = 0;
    *slot[1] = 0;
}

// The longest far copy and the longest near copy (from 5 back) at x: the walk towards x's
// place in its tree, which holds the positions up to x - 5, ending where a match reaches the
// longest copy. The walk meets nodes from the most recent on, so the near window's come first.
void block_encoder::state::search(std::size_t x, match &near, match &far, search_path &path) const {
    const std::uint8_t *b = full.get();
    std::size_t node = roots[tree_of(x)];
    std::size_t oldest = oldest_node(x);
    std::size_t oldest_near = x > near_farthest ? x - near_farthest : 0;
    std::size_t limit = std::min(longest_copy, end - x);
    std::size_t lesser_length = 0, greater_length = 0;
    path.count = 0;
    path.whole = true;
    while (node >= oldest) {
        std::size_t n = std::min(lesser_length, greater_length);
        n += match_length(b + x + n, b + node + n, limit - n);
        std::uint8_t before = n < limit && b[node + n] < b[x + n];
        if (path.count < path_capacity)
            path.visits[path.count++] = {static_cast<std::uint32_t>(node),
                                         static_cast<std::uint16_t>(n), before};
        else
            path.whole = false;
        if (n > far.length)
            far = {static_cast<std::uint32_t>(x - node), static_cast<std::uint32_t>(n)};
        if (node >= oldest_near && n > near.length)
            near = {static_cast<std::uint32_t>(x - node), static_cast<std::uint32_t>(n)};
        if (n >= limit)
            return;
        const std::uint32_t *below = &children[2 * (node % tree_ring)];
        if (before) {
            node = below[1];
            lesser_length = n;
        } else {
            node = below[0];
            greater_length = n;
        }
    }
}

// Records which kinds can start at x and how far each reaches; the pattern runs are known
// once their periodic stretch is measured, k bytes later, for the start k bytes back.
void block_encoder::state::note_starts(std::size_t x) {
    const std::uint8_t *b = full.get();
    start_ends &here = ends[x % recent];
    std::size_t d_run = 0;
    here.d_copy = copy_d;
    for (int i = 0; i < 3; ++i) {
        fixed[i].advance(b, x, end);
        if (fixed[i].run > d_run) {
            d_run = fixed[i].run;
            here.d_copy = static_cast<std::uint8_t>(copy_d + i);
        }
    }
    here.end[copy_d] =
        d_run >= rules[copy_d].fewest
            ? static_cast<std::uint32_t>(x + std::min<std::size_t>(rules[copy_d].most, d_run))
            : 0u;
    nearest.advance(b, x, end);
    match near{static_cast<std::uint32_t>(near_nearest),
               static_cast<std::uint32_t>(std::min(nearest.run, longest_copy))};
    match far;
    note_run(x);
    if (end - x >= shortest_copy) {
        search(x, near, far, paths[x % path_ring]);
        std::size_t q = x - far_nearest + 1;
        insert(q, q >= header_size ? &paths[q % path_ring] : nullptr);
    }
    std::size_t near_length = std::min<std::size_t>(near.length, rules[near_copy].most);
    here.end[near_copy] =
        near_length >= rules[near_copy].fewest ? static_cast<std::uint32_t>(x + near_length) : 0u;
    here.near_operand = static_cast<std::uint16_t>(near.distance - near_nearest);
    here.end[far_copy] =
        far.length >= rules[far_copy].fewest ? static_cast<std::uint32_t>(x + far.length) : 0u;
    here.far_operand = static_cast<std::uint16_t>(far.distance - far_nearest);
    for (int k : {copy_d, near_copy, far_copy})
        if (here.end[k] != 0)
            note_due(x, k);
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
            note_due(x - k, static_cast<int>(run1 + k - 1));
        }
    }
}

// Offers the cheapest waiting start of kind K that reaches x, after queueing the one that
// reaches x first, if there is one (push).
template <int K>
void block_encoder::state::consider(std::size_t x, bool push, std::uint32_t &best, step &how,
                                    std::uint16_t &operand) {
    constexpr kind_rule r = rules[K];
    std::size_t qi = queue_of<K>(x);
    if (!push && (live & (1u << qi)) == 0)
        return;
    queue_ends &q = queues[qi];
    start *items = waiting.get() + qi * queue_size;
    if (push) {
        std::size_t p = x - r.fewest;
        const start_ends &e = ends[p % recent];
        std::uint32_t price = prices[p % recent];
        while (q.head != q.tail && items[(q.tail - 1) % queue_size].price >= price)
            --q.tail;
        std::uint16_t d = K == near_copy ? e.near_operand : K == far_copy ? e.far_operand : 0;
        std::uint8_t k = K == copy_d ? e.d_copy : static_cast<std::uint8_t>(K);
        items[q.tail++ % queue_size] = {static_cast<std::uint32_t>(p), e.end[K], price, d, k};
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
        how = {static_cast<std::uint16_t>(x - s.pos), s.how};
        operand = s.operand;
    }
}

// The cheapest way to produce the first x bytes: a literal after x - 1, or the cheapest
// waiting start of each kind.
void block_encoder::state::reach(std::size_t x) {
    std::uint32_t best =
        prices[(x - 1) % recent] + (detail::starts_operation(full[x - 1]) ? 2u : 1u);
    step how{1, literal};
    std::uint16_t operand = 0;
    // Most positions of content that does not repeat have nothing waiting and nothing to queue.
    unsigned push = due[x % recent];
    due[x % recent] = 0;
    if (live != 0 || push != 0) {
        consider<copy_d>(x, push & 1u << copy_d, best, how, operand);
        consider<near_copy>(x, push & 1u << near_copy, best, how, operand);
        consider<far_copy>(x, push & 1u << far_copy, best, how, operand);
        consider<run1>(x, push & 1u << run1, best, how, operand);
        consider<run2>(x, push & 1u << run2, best, how, operand);
        consider<run3>(x, push & 1u << run3, best, how, operand);
        consider<run4>(x, push & 1u << run4, best, how, operand);
    }
    prices[x % recent] = best;
    steps[x] = how;
    operands[x] = operand;
}

std::size_t block_encoder::state::parse() {
    for (queue_ends &q : queues)
        q = {0, 0};
    live = 0;
    std::fill(std::begin(due), std::end(due), std::uint16_t{0});
    bits = std::clamp(static_cast<unsigned>(std::bit_width(end)), fewest_hash_bits, hash_bits);
    std::fill(roots.get(), roots.get() + (std::size_t{1} << bits), 0u);
    for (std::size_t i = 0; i < used_run_tree_count; ++i)
        roots[run_trees + used_run_trees[i]] = 0;
    used_run_tree_count = 0;
    run_after = 0;
    fixed[0].reset(stride, first_known);
    fixed[1].reset(stride + 1, first_known);
    fixed[2].reset(stride == 0 ? 0 : stride - 1, first_known);
    nearest.reset(near_nearest, first_known);
    for (std::size_t k = 1; k <= 4; ++k)
        periods[k].reset(k, header_size);
    // The trees hold the positions from far_nearest back on.
    for (std::size_t q = first_known; q < header_size; ++q) {
        note_run(q);
        if (q + far_nearest <= header_size && end - q >= shortest_copy)
            insert(q, nullptr);
    }
    prices[header_size % recent] = 0;
    for (std::size_t x = header_size;; ++x) {
        if (x > header_size)
            reach(x);
        if (x == end)
            break;
        note_starts(x);
    }
    return prices[end % recent];
}

// Writes the operations of the cheapest path, first to last; returns their length.
std::size_t block_encoder::state::emit(std::uint8_t *out) const {
    // Turn the path's back links into forward links, in place: steps[p] becomes the step
    // that starts at p.
    std::size_t x = end;
    step next = {0, literal};
    std::uint16_t next_operand = 0;
    while (x > header_size) {
        step s = steps[x];
        std::uint16_t d = operands[x];
        steps[x] = next;
        operands[x] = next_operand;
        next = s;
        next_operand = d;
        x -= s.length;
    }
    const std::uint8_t *b = full.get();
    std::size_t out_pos = 0;
    for (std::size_t p = header_size; p < end;) {
        step s = p == header_size ? next : steps[p];
        std::uint16_t d = p == header_size ? next_operand : operands[p];
        const kind_rule &r = rules[s.how];
        switch (s.how) {
        case literal:
            if (detail::starts_operation(b[p]))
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
    block[header_size] = compressed_marker;
    put_u16(block.data() + 14, s.stride);
    put_u24(block.data() + 16, stream_length);
    std::size_t written = s.emit(block.data() + stream_start);
    assert(written == stream_length);
    (void)written;
    return status::ok;
}

} // namespace ar2bmp
