// Re-coding a zlib stream with fewer deflate blocks. A deflate compressor that ends a block
// wherever its statistics change pays each new block's code tables again: on pictures that
// compress well the tables can be a tenth of the stream. The merger keeps every literal and
// match of the stream as it is and codes runs of adjacent blocks under one set of codes
// wherever that takes fewer bits, so that the result is never longer than its input.
//
// A zlib stream (RFC 1950) is a 2-byte header, deflate blocks (RFC 1951), then the Adler-32
// of the data; the data are unchanged, so both wrapper parts are copied.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ar2bmp::detail {

struct block_merger;

// Made once per encoder (about 200 KB); nullptr when memory runs out.
block_merger *make_block_merger();
void free_block_merger(block_merger *m);

// Writes the zlib stream in[0, size) re-coded into out (capacity bytes) and returns its size,
// or 0 when no merge makes it shorter, when the stream holds a stored block, has more blocks
// or symbols than the merger follows, or its blocks are not complete and valid: the caller
// keeps its input then. Distances and the check value are taken as they are: a stream that is
// wrong in them stays as wrong.
std::size_t merge_blocks(block_merger &m, const std::uint8_t *in, std::size_t size,
                         std::uint8_t *out, std::size_t capacity);

} // namespace ar2bmp::detail
