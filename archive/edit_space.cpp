// Free space in a container: the stretches no item keeps, and room taken from them. Blocks
// take multiples of 4 bytes, so an item placed anew starts at a multiple of 4 too.
#include "archive/edit_state.h"

#include <algorithm>

namespace ar2bmp::detail {

namespace {

// Takes length bytes at a multiple of 4 from the start of a free stretch, or none.
std::size_t take_space_in(stretch &free, std::size_t length) {
    std::size_t at = round_up_4(free.begin);
    if (at > free.end || free.end - at < length)
        return none;
    free.begin = at + length;
    return at;
}

} // namespace

void free_stretches(std::size_t lo, std::size_t hi, std::vector<stretch> used,
                    std::vector<stretch> &out) {
    out.clear();
    std::sort(used.begin(), used.end(),
              [](const stretch &a, const stretch &b) { return a.begin < b.begin; });
    std::size_t pos = lo;
    for (const stretch &u : used) {
        if (u.begin > pos && pos < hi)
            out.push_back({pos, std::min(u.begin, hi)});
        pos = std::max(pos, u.end);
    }
    if (pos < hi)
        out.push_back({pos, hi});
}

std::size_t take_space(std::vector<stretch> &space, std::size_t length) {
    for (stretch &free : space) {
        std::size_t at = take_space_in(free, length);
        if (at != none)
            return at;
    }
    return none;
}

std::size_t take_next(std::vector<stretch> &space, std::size_t &cursor, std::size_t length) {
    for (; cursor < space.size(); ++cursor) {
        std::size_t at = take_space_in(space[cursor], length);
        if (at != none)
            return at;
    }
    return none;
}

std::size_t largest(const std::vector<stretch> &space) {
    std::size_t best = 0;
    for (const stretch &s : space) {
        std::size_t at = round_up_4(s.begin);
        if (at <= s.end)
            best = std::max(best, s.end - at);
    }
    return best;
}

} // namespace ar2bmp::detail
