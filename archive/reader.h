// The one way into an archive's bytes. Every archive byte is read through archive_view, and a
// position at or past its length reads as 0. The archive buffer is reused, so past this
// archive's data it may still hold an earlier archive: that must never show through.
// Archive fields are little-endian (common/little_endian.h); 16-bit and 24-bit fields are
// common.
#pragma once

#include "common/little_endian.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace ar2bmp::detail {

// Copies count bytes from source[pos] to dest: those below source_length, then zeros.
inline void copy_with_zeros(std::uint8_t *dest, const std::uint8_t *source,
                            std::size_t source_length, std::size_t pos, std::size_t count) {
    std::size_t available = pos < source_length ? source_length - pos : 0;
    std::size_t present = count < available ? count : available;
    if (present > 0)
        std::memcpy(dest, source + pos, present);
    if (count > present)
        std::memset(dest + present, 0, count - present);
}

// length: the bytes of this archive. Its fields are read as bounded_bytes reads them.
struct archive_view : bounded_bytes {
    // How many bytes of the archive there are from pos on (0 at or past its end), with bytes
    // pointing at the first of them: the one way to scan archive bytes in place.
    std::size_t bytes_from(std::size_t pos, const std::uint8_t *&bytes) const {
        bytes = data + (pos < length ? pos : length);
        return pos < length ? length - pos : 0;
    }

    // Copies count bytes from pos to dest: the bytes the archive holds, then zeros.
    void copy(std::uint8_t *dest, std::size_t pos, std::size_t count) const {
        copy_with_zeros(dest, data, length, pos, count);
    }
};

} // namespace ar2bmp::detail
