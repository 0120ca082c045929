// The block decoder on its own, for the tests, benchmarks and fuzzers (not installed): the
// library decodes blocks only inside the walk of an archive.
#pragma once

#include "archive/walk.h"

#include <memory>
#include <span>

namespace ar2bmp::detail {

class block_decoder {
  public:
    struct block {
        std::span<const std::uint8_t> output; // the expanded block, its 12 header bytes first
        std::int32_t consumed = 0;            // the block's length rounded up to a multiple of 4
    };

    // Expands the stored or compressed block that starts at position of archive. The output
    // is valid until the next call on this decoder; consumed is where the next block starts.
    block decode(std::span<const std::uint8_t> archive, std::size_t position) {
        block b;
        std::size_t produced =
            decode_block({archive.data(), archive.size()}, position, decoded_.get(), b.consumed);
        b.output = {decoded_.get(), produced};
        return b;
    }

  private:
    std::unique_ptr<std::uint8_t[]> decoded_ = std::make_unique<std::uint8_t[]>(decode_capacity);
};

} // namespace ar2bmp::detail
