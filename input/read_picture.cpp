// Picture files: BMP or PNG, told apart by their first bytes ("BM"; the PNG signature
// 89 50 4E 47 0D 0A 1A 0A).
#include "input/readers.h"

#include <cstring>

namespace ar2bmp {
namespace detail {

// Recognises a picture file by its first bytes, runs the matching reader and leaves either a whole
// picture or an empty one with a reason. The readers share the helpers here: check_size bounds the
// dimensions, start_picture then sizes the zeroed pixel buffer (two bytes a pixel for 24 bits,
// otherwise one) and empties the palette, and put_pixel fills it. start_picture has to come before
// put_pixel, which writes without a bounds check.
void start_picture(picture_file &out, std::uint32_t width, std::uint32_t height, int bits) {
    owned_picture &p = out.image;
    p.width = width;
    p.height = height;
    p.bits = bits;
    p.pixels.assign(static_cast<std::size_t>(width) * height * (bits == 24 ? 2 : 1), 0);
    p.palette.clear();
}

// Stores pixel k from its channels (red, green, blue, alpha) of bits bits each.
void put_pixel(picture_file &out, std::size_t k, const std::uint32_t c[4], unsigned bits) {
    std::uint32_t opaque = (std::uint32_t{1} << bits) - 1;
    bool cut = false;
    // Red takes the low five bits, green the next, blue bits 10 to 14. Five-bit values 31, 0, 1
    // give 0x041F, stored low byte first as 1F 04.
    unsigned colour = channel_to_5(c[0], bits, cut) | channel_to_5(c[1], bits, cut) << 5 |
                      channel_to_5(c[2], bits, cut) << 10;
    // A pixel counts once, however many of its channels were cut.
    if (cut)
        ++out.pixels_cut;
    if (c[3] != opaque)
        out.transparency = true;
    out.image.pixels[2 * k] = static_cast<std::uint8_t>(colour & 0xFF);
    out.image.pixels[2 * k + 1] = static_cast<std::uint8_t>(colour >> 8);
}

status damaged(picture_file &out, const char *format, const std::string &why) {
    out.reason = std::string(format) + ": " + why;
    return status::bad_picture_file;
}

status check_size(picture_file &out, const char *format, std::uint64_t width,
                  std::uint64_t height) {
    // The sides are tested before the product, since 2^32 by 2^32 would wrap to 0 in 64 bits and
    // pass.
    if (width > picture_file_pixels || height > picture_file_pixels ||
        width * height > picture_file_pixels)
        return damaged(out, format,
                       std::to_string(width) + " x " + std::to_string(height) +
                           " pixels, more than any picture of an archive (" +
                           std::to_string(picture_file_pixels) + ")");
    return status::ok;
}

} // namespace detail

status read_picture_file(std::span<const std::uint8_t> file, picture_file &out) {
    out.type = picture_file::format::unknown;
    out.image = picture{};
    out.pixels_cut = 0;
    out.transparency = false;
    out.reason.clear();
    static constexpr std::uint8_t png_signature[8] = {0x89, 0x50, 0x4E, 0x47,
                                                      0x0D, 0x0A, 0x1A, 0x0A};
    detail::file_view view{file.data(), file.size()};
    status s = status::bad_picture_file;
    if (file.size() >= 2 && file[0] == 'B' && file[1] == 'M') {
        out.type = picture_file::format::bmp;
        s = detail::read_bmp(view, out);
    } else if (file.size() >= 8 && std::memcmp(file.data(), png_signature, 8) == 0) {
        out.type = picture_file::format::png;
        // Chunk structure and checksums are checked first; the decoder runs only when no problem
        // is reported.
        std::string problem = detail::png_chunk_problem(view);
        s = problem.empty() ? detail::read_png(view, out) : detail::damaged(out, "PNG", problem);
    } else {
        out.reason = "neither a BMP nor a PNG file (no signature of either)";
    }
    // A reader may fail halfway through the pixels, so partial results are dropped. The type and
    // the reason stay for the caller.
    if (s != status::ok) {
        out.image = picture{};
        out.pixels_cut = 0;
        out.transparency = false;
    }
    return s;
}

} // namespace ar2bmp
