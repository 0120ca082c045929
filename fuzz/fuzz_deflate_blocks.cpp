// libFuzzer target: the PNG writer's block merger. The first byte chooses zlib's level
// (0-9), memory level (1-9: small ones end a block every few hundred symbols) and strategy;
// the rest is the data. Its stream, and the input itself read as a stream, are merged: a
// merged stream must be shorter and hold what its input holds, read by zlib's inflate.
#include "bitmap/deflate_blocks.h"

#include <cstdlib>
#include <vector>
#include <zlib.h>

namespace {

void check(bool condition) {
    if (!condition)
        std::abort();
}

std::vector<std::uint8_t> deflated(const std::uint8_t *data, std::size_t size, unsigned choice) {
    static constexpr int strategies[] = {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE,
                                         Z_FIXED};
    z_stream z{};
    check(deflateInit2(&z, static_cast<int>(choice % 10), Z_DEFLATED, 15,
                       static_cast<int>(1 + choice / 10 % 9), strategies[choice / 90 % 5]) == Z_OK);
    // zlib 1.2.13 bounds stored blocks a few bytes short.
    std::vector<std::uint8_t> out(deflateBound(&z, static_cast<uLong>(size)) + 64);
    z.next_in = const_cast<std::uint8_t *>(data);
    z.avail_in = static_cast<uInt>(size);
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    check(deflate(&z, Z_FINISH) == Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// The data a stream holds, or false where inflate refuses it or it holds more than limit.
bool inflated(const std::vector<std::uint8_t> &stream, std::size_t limit,
              std::vector<std::uint8_t> &data) {
    data.assign(limit + 1, 0);
    uLongf size = static_cast<uLongf>(data.size());
    if (uncompress(data.data(), &size, stream.data(), static_cast<uLong>(stream.size())) != Z_OK)
        return false;
    data.resize(size);
    return size <= limit;
}

void merge_and_check(ar2bmp::detail::block_merger &m, const std::vector<std::uint8_t> &stream,
                     std::size_t limit) {
    std::vector<std::uint8_t> out(stream.size() + 16);
    std::size_t size =
        ar2bmp::detail::merge_blocks(m, stream.data(), stream.size(), out.data(), out.size());
    if (size == 0)
        return;
    check(size < stream.size());
    out.resize(size);
    // The same symbols: both streams hold the same data, or both are refused (a distance
    // before the start, a wrong check value), or both hold more than limit.
    std::vector<std::uint8_t> before, after;
    bool read_before = inflated(stream, limit, before);
    check(inflated(out, limit, after) == read_before);
    check(after == before);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    static ar2bmp::detail::block_merger *merger = ar2bmp::detail::make_block_merger();
    if (size < 1)
        return 0;
    std::vector<std::uint8_t> stream = deflated(data + 1, size - 1, data[0]);
    merge_and_check(*merger, stream, size);
    // Any bytes as a stream: refused, or merged into the same symbols.
    merge_and_check(*merger, std::vector<std::uint8_t>(data, data + size), 64 * size + 1024);
    return 0;
}
