// The one check of a picture at the encoder's entry. A picture from an extractor always holds
// its pixels; one a caller builds may claim any size, bits and spans, and past this check
// the writers trust it. The limits are the encoder's buffers, sized for the format's largest
// picture: the PNG writer widens 24-bit pixels into pixel_capacity bytes, filters rows of up
// to 3 * 65535 bytes (the widest 16-bit width at 3 bytes a pixel) with one filter byte for
// each of at most 65535 rows, and clears one such row in its staging block. Within them a
// bitmap's size fits its 32-bit field.
#include "ar2bmp/ar2bmp.h"

namespace ar2bmp {

namespace {

constexpr std::uint64_t largest_height = 65535;        // the format's row counts are 16-bit
constexpr std::uint64_t largest_row_bytes = 3 * 65535; // a 16-bit width at 3 bytes a pixel

// Bytes of one row as the bitmap holds it, before padding.
std::uint64_t written_row_bytes(const picture &p) {
    return p.bits == 24 ? 3 * std::uint64_t{p.width} : p.row_bytes();
}

bool too_large(const picture &p) {
    std::uint64_t row = written_row_bytes(p);
    // Tested one factor at a time so that the product cannot wrap.
    return p.height > largest_height || row > largest_row_bytes || row * p.height > pixel_capacity;
}

std::size_t palette_entries(int bits) {
    return bits == 8 ? 256 : 16;
}

} // namespace

status check_picture(const picture &p, file_format format) noexcept {
    if (p.refusal != nullptr)
        return status::refused;
    if (p.bits != 24 && p.bits != 8 && p.bits != 4)
        return status::bad_bits;
    if (p.bits == 4 && p.width % 2 != 0)
        return status::odd_width;
    if (too_large(p))
        return status::picture_too_large;
    if (format == file_format::png && (p.width == 0 || p.height == 0))
        return status::empty_picture;
    if (p.pixels.size() < std::uint64_t{p.row_bytes()} * p.height)
        return status::pixels_short;
    if (p.bits != 24 && p.palette.size() != palette_entries(p.bits))
        return status::palette_mismatch;
    return status::ok;
}

} // namespace ar2bmp
