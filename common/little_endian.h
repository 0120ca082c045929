// Little-endian fields: the archives store every 16- and 24-bit field and every 15-bit colour
// low byte first, and so do BMP files their 16- and 32-bit fields. These are the one way to
// read or write such a field in bytes that are known to be there; bounded_bytes reads them
// from bytes of a known length, as archive_view (archive/reader.h) and the picture files'
// file_view (input/readers.h) do. Shared by archive/, bitmap/ and input/.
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

// Bytes of a known length, every read checked against it: a position at or past it reads as 0.
struct bounded_bytes {
    const std::uint8_t *data;
    std::size_t length; // nothing at or past it is read

    // Whether count bytes from pos are there (no sum that can wrap).
    bool has(std::uint64_t pos, std::uint64_t count) const {
        return pos <= length && count <= length - pos;
    }
    std::uint8_t byte(std::size_t pos) const { return pos < length ? data[pos] : 0; }
    unsigned u8(std::size_t pos) const { return byte(pos); }
    unsigned u16(std::size_t pos) const {
        const std::uint8_t bytes[2] = {byte(pos), byte(pos + 1)};
        return le16(bytes);
    }
    std::uint32_t u24(std::size_t pos) const {
        const std::uint8_t bytes[3] = {byte(pos), byte(pos + 1), byte(pos + 2)};
        return le24(bytes);
    }
    std::uint32_t u32(std::size_t pos) const {
        const std::uint8_t bytes[4] = {byte(pos), byte(pos + 1), byte(pos + 2), byte(pos + 3)};
        return le32(bytes);
    }
};

} // namespace ar2bmp::detail
