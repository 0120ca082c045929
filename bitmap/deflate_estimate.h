// A quick estimate of how many bits deflate makes of some bytes, to choose between forms of
// the same picture's rows without compressing each. A greedy parse takes at each place the
// longest of the matches that begin at the latest earlier place of the same four bytes
// (within deflate's 32 KiB window) and, for rows, at the same place in the row above and a
// pixel either side of it. Its symbols are costed as deflate blocks of a fixed count of
// symbols, each with codes fitted to it: the entropy of the literal/length and of the
// distance symbols (at least a bit each, as a prefix code spends), their extra bits and a
// table's cost a block. It ranks the forms much as the compressor does, in a fraction of a
// fast deflate level's time.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ar2bmp::detail {

struct size_estimator;

// Made once per encoder (about 66 KB); nullptr when memory runs out.
size_estimator *make_size_estimator();
void free_size_estimator(size_estimator *e);

// An estimate is made of pieces: start it, add each piece, then read the bits of all of
// them. A piece matches within itself; where the data are rows of stride bytes of pixels of
// pixel bytes (stride 0: data without rows), the row above is tried as well, also a pixel to
// either side, and it may lie in the before bytes that precede the piece.
void start_estimate(size_estimator &e, std::size_t stride, std::size_t pixel);
void add_to_estimate(size_estimator &e, const std::uint8_t *data, std::size_t size,
                     std::size_t before);
std::uint64_t estimated_bits(size_estimator &e);

} // namespace ar2bmp::detail
