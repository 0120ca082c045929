// The chunk structure of a PNG file, checked the same way on every host before its decoder
// runs: after the 8-byte signature, chunks of a 4-byte big-endian length (at most 2^31 - 1),
// a 4-byte type, the data and a CRC-32 of type and data, up to IEND. A file cut short (even
// inside IEND's CRC) or a chunk whose CRC disagrees is damaged, as Pillow and libpng hold it;
// bytes after IEND are not read.
#include "input/readers.h"

#include "common/crc32.h"

#include <cstring>

namespace ar2bmp::detail {
namespace {

std::uint32_t be32(file_view f, std::size_t pos) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i)
        value = value << 8 | f.byte(pos + i);
    return value;
}

} // namespace

std::string png_chunk_problem(file_view f);
std::string png_chunk_problem(file_view f) {
    std::uint64_t pos = 8;
    while (f.has(pos, 8)) {
        auto at = static_cast<std::size_t>(pos);
        std::uint32_t length = be32(f, at);
        if (length > 0x7FFFFFFFu)
            return "invalid chunk length";
        if (!f.has(pos + 8, std::uint64_t{length} + 4))
            return "end of stream";
        if (extend_crc(0, f.data + at + 4, std::size_t{length} + 4) != be32(f, at + 8 + length)) {
            char type[5] = {};
            std::memcpy(type, f.data + at + 4, 4);
            for (char &c : type)
                if (c != '\0' && (c < 0x20 || c > 0x7E))
                    c = '?';
            return std::string("invalid chunk checksum (chunk ") + type + " at byte " +
                   std::to_string(pos) + ")";
        }
        if (std::memcmp(f.data + at + 4, "IEND", 4) == 0)
            return "";
        pos += 12 + std::uint64_t{length};
    }
    return "end of stream";
}

} // namespace ar2bmp::detail
