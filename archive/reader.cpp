// Bulk reads, bounded by the data a buffer really holds.
#include "archive/reader.h"

#include <cstring>

void copy_with_zeros(unsigned char *dest, const unsigned char *source, std::size_t source_length,
                     std::size_t pos, std::size_t count) {
    // Testing pos first keeps the unsigned subtraction from wrapping. With source_length 10, pos 8
    // and count 5, 2 bytes are copied and 3 zeroed.
    std::size_t available = pos < source_length ? source_length - pos : 0;
    std::size_t present = count < available ? count : available;
    if (present > 0)
        std::memcpy(dest, source + pos, present);
    if (count > present)
        std::memset(dest + present, 0, count - present);
}

void copy_from_archive(unsigned char *dest, std::size_t pos, std::size_t count) {
    // Bounded by archive_length, so positions past it yield zeros.
    copy_with_zeros(dest, archive_buffer, archive_length, pos, count);
}
