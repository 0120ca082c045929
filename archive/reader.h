// The one way into archive_buffer. Every archive byte is read through these functions, and a
// position at or past archive_length reads as 0. The buffer is reused, so past this archive's
// data it may still hold an earlier archive: that must never show through.
// Archive fields are little-endian; 16-bit and 24-bit fields are common.
#pragma once

#include "common/state.h"

#include <cstddef>
#include <cstdint>

inline unsigned read_u8(std::size_t pos) {
    return pos < archive_length ? archive_buffer[pos] : 0u;
}

inline unsigned read_u16(std::size_t pos) {
    unsigned low = read_u8(pos);
    unsigned high = read_u8(pos + 1);
    return low | high << 8;
}

inline std::uint32_t read_u24(std::size_t pos) {
    std::uint32_t low = read_u16(pos);
    std::uint32_t high = read_u8(pos + 2);
    return low | high << 16;
}

// How many bytes of the archive's data there are from pos on (0 at or past its end), with
// bytes pointing at the first of them: the one way to scan archive bytes in place.
inline std::size_t archive_bytes_from(std::size_t pos, const unsigned char *&bytes) {
    bytes = archive_buffer + (pos < archive_length ? pos : archive_length);
    return pos < archive_length ? archive_length - pos : 0;
}

// Copies count bytes from source[pos] to dest: those below source_length, then zeros.
void copy_with_zeros(unsigned char *dest, const unsigned char *source, std::size_t source_length,
                     std::size_t pos, std::size_t count);

// Copies count bytes from pos to dest: the bytes the archive holds, then zeros for the rest.
void copy_from_archive(unsigned char *dest, std::size_t pos, std::size_t count);
