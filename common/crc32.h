// The CRC-32 of PNG chunks (the one of zlib and libdeflate), from the deflate library the build
// uses: written by the PNG writer, checked by the PNG reader.
#pragma once

#ifdef AR2BMP_LIBDEFLATE
#include <libdeflate.h>
#else
#include <zlib.h>
#endif

#include <cstddef>
#include <cstdint>

namespace ar2bmp::detail {

// crc extended by size bytes, fed in pieces the libraries' counts can take; an empty piece is
// never passed, since zlib takes a null pointer as a request to start over. Start from 0.
inline std::uint32_t extend_crc(std::uint32_t crc, const std::uint8_t *data, std::size_t size) {
    while (size > 0) {
        std::size_t piece = size < (std::size_t{1} << 30) ? size : (std::size_t{1} << 30);
#ifdef AR2BMP_LIBDEFLATE
        crc = libdeflate_crc32(crc, data, piece);
#else
        crc = static_cast<std::uint32_t>(crc32(crc, data, static_cast<uInt>(piece)));
#endif
        data += piece;
        size -= piece;
    }
    return crc;
}

} // namespace ar2bmp::detail
