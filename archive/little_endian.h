// Little-endian fields: the archives store every 16- and 24-bit field and every 15-bit colour
// low byte first, and so do BMP files their 16- and 32-bit fields. These are the one way to
// read such a field from bytes that are known to be there; archive_view (archive/reader.h)
// bounds them for archive bytes.
#pragma once

#include <cstdint>

namespace ar2bmp::detail {

inline unsigned le16(const std::uint8_t *bytes) {
    unsigned low = bytes[0];
    unsigned high = bytes[1];
    return low | high << 8;
}

inline std::uint32_t le24(const std::uint8_t *bytes) {
    std::uint32_t low = le16(bytes);
    std::uint32_t high = bytes[2];
    return low | high << 16;
}

inline std::uint32_t le32(const std::uint8_t *bytes) {
    std::uint32_t low = le16(bytes);
    std::uint32_t high = le16(bytes + 2);
    return low | high << 16;
}

} // namespace ar2bmp::detail
