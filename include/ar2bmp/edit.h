// ar2bmp editing: the way back into an archive. A picture file (BMP or PNG) is read into a
// picture of the archive's layout, the block code's encoder packs palette and pixel blocks,
// and an archive editor puts new pictures into a copy of an archive so that every record
// stays where it was.
//
// Same rules as ar2bmp.h: no global state, one object per thread, failures are statuses.
#pragma once

#include "ar2bmp/ar2bmp.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace ar2bmp {

// --- The block encoder -------------------------------------------------------------------
//
// The inverse of the block decoder: content in, one stored or compressed block out, whichever
// is shorter. Its work buffers are made once, with it, and reused for every block.
class block_encoder {
  public:
    block_encoder(); // throws std::bad_alloc
    ~block_encoder();
    block_encoder(const block_encoder &) = delete;
    block_encoder &operator=(const block_encoder &) = delete;

    // Encodes content (at most decode_capacity - 12 bytes) as one block whose decoding gives
    // header bytes 0-11 and then content exactly. header is a 20-byte template, usually the
    // first 20 bytes of the block being replaced: bytes 3-11 are kept as given, and bytes 13
    // and 19 when the result is compressed; bytes 0-2 receive the block's size. stride is the
    // distance D of the compressed form (for a pixel block, its row length in bytes). block
    // receives the block, padded with zeros to a multiple of 4, so that its size is the length
    // the decoder reports. Returns ok, or too_large.
    status encode(std::span<const std::uint8_t, 20> header, std::span<const std::uint8_t> content,
                  unsigned stride, std::vector<std::uint8_t> &block);

  private:
    struct state;
    state *state_;
};

// --- Picture files and the archive editor: declared below as they are built -------------

} // namespace ar2bmp
