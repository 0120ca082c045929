// libFuzzer target: the block encoder proved by the library's decoder. The input's first three
// bytes choose the stride (up to 24 bits, so strides the 16-bit field cannot hold come too),
// the next 20 the header template, and the rest is the content. The block must decode to the
// template's header bytes 3-11 and the content exactly, consume exactly its own length, and
// not depend on the bytes that follow it.
#include "ar2bmp/ar2bmp.h"
#include "ar2bmp/edit.h"
#include "archive/block_decoder.h"

#include <array>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr std::size_t stride_bytes = 3;
constexpr std::size_t template_bytes = 20;

void check(bool condition) {
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    static ar2bmp::block_encoder encoder;
    static ar2bmp::detail::block_decoder decoder;
    static std::vector<std::uint8_t> block;
    if (size < stride_bytes)
        return 0;
    unsigned stride = data[0] | data[1] << 8 | data[2] << 16;
    std::array<std::uint8_t, template_bytes> header{};
    std::size_t given = size - stride_bytes < template_bytes ? size - stride_bytes : template_bytes;
    std::memcpy(header.data(), data + stride_bytes, given);
    std::span<const std::uint8_t> content(data + stride_bytes + given, size - stride_bytes - given);

    ar2bmp::status s = encoder.encode(header, content, stride, block);
    if (content.size() > ar2bmp::decode_capacity - 12) {
        check(s == ar2bmp::status::too_large);
        return 0;
    }
    check(s == ar2bmp::status::ok && block.size() % 4 == 0 && block.size() >= 12);
    // The compressed marker after the block: a block that read past its end would show it.
    block.insert(block.end(), 8, 0x43);
    ar2bmp::detail::block_decoder::block b =
        decoder.decode(std::span<const std::uint8_t>(block.data(), block.size()), 0);
    check(b.consumed == static_cast<std::int32_t>(block.size() - 8));
    check(b.output.size() == 12 + content.size());
    check(std::memcmp(b.output.data() + 3, header.data() + 3, 9) == 0);
    check(content.empty() ||
          std::memcmp(b.output.data() + 12, content.data(), content.size()) == 0);
    return 0;
}
