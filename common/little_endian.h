// Little-endian fields: the archives store every 16- and 24-bit field and every 15-bit colour
// low byte first, and so do BMP files their 16- and 32-bit fields. These are the one way to
// read or write such a field in bytes that are known to be there; archive_view
// (archive/reader.h) bounds the reads of archive bytes. Shared by archive/, bitmap/ and input/.
#pragma once

#include <cstddef>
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

// Writes the low 16 bits of value.
inline void put_u16(std::uint8_t *bytes, std::size_t value) {
    bytes[0] = static_cast<std::uint8_t>(value & 0xFF);
    bytes[1] = static_cast<std::uint8_t>(value >> 8 & 0xFF);
}

// Writes the low 24 bits of value.
inline void put_u24(std::uint8_t *bytes, std::size_t value) {
    put_u16(bytes, value);
    bytes[2] = static_cast<std::uint8_t>(value >> 16 & 0xFF);
}

} // namespace ar2bmp::detail
