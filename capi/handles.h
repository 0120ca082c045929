// The C interface's handles and what its files share: the archive handle (the archive's bytes,
// one entry per picture, the decoded pixels kept from the walk at open), the way from an
// entry to a picture view, and the guard that keeps C++ failures from crossing into C.
#pragma once

#include "ar2bmp/ar2bmp.h"
#include "ar2bmp/ar2bmp_c.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace ar2bmp::capi {

// Where a picture's pixels and palette are found after the walk at open.
enum class source : std::uint8_t {
    none,    // refused: no pixels
    archive, // pixels in the archive's bytes, as the walk found them there
    kept,    // pixels (and palette) copied to the kept buffers during the walk
    again,   // not kept (the budget was spent): decoded again from the archive when asked for
};

struct entry {
    picture_kind kind;
    std::size_t offset;
    std::uint32_t width;
    std::uint32_t height;
    int bits;
    const char *refusal; // the walk's own text, or nullptr
    std::size_t used;
    std::size_t room;
    source where;
    std::size_t pixels_at; // archive or kept_pixels position
    std::size_t pixel_bytes;
    std::size_t palette_at; // kept_palette position
    unsigned palette_entries;
    // Whether the program writes it as BMP and as PNG: the encoder's check, asked at open.
    ar2bmp_status bmp_status;
    ar2bmp_status png_status;
};

// Decoded pixels kept at open beyond those that lie in the archive itself: enough for any
// archive whose pictures are stored once, so that asking for every picture decodes each one
// once. An archive whose containers list one item many times (or whose blocks expand far
// beyond their size) has its other pictures decoded again when asked for.
constexpr std::size_t kept_budget = 64u << 20;

struct walk_buffers {
    std::unique_ptr<std::uint8_t[]> pixels;  // pixel_capacity bytes
    std::unique_ptr<std::uint8_t[]> decoded; // decode_capacity bytes
    std::uint16_t palette[256] = {};
};

} // namespace ar2bmp::capi

struct ar2bmp_archive {
    std::vector<std::uint8_t> bytes;
    std::string base; // the archive's base name, for the pictures' names
    std::vector<ar2bmp::capi::entry> entries;
    std::vector<std::uint8_t> kept_pixels;
    std::vector<std::uint16_t> kept_palette;
    ar2bmp::capi::walk_buffers buffers;
    std::unique_ptr<ar2bmp::file_writer> writer; // made at the first file written
};

namespace ar2bmp::capi {

// The entry of picture number, or nullptr.
inline const entry *entry_of(const ar2bmp_archive *a, int number) {
    if (a == nullptr || number < 0 || static_cast<std::size_t>(number) >= a->entries.size())
        return nullptr;
    return &a->entries[static_cast<std::size_t>(number)];
}

// Picture number with its pixels and palette, which point into the handle: valid until the
// next call on it. Returns ok, no_picture or refused (the C statuses).
ar2bmp_status picture_of(ar2bmp_archive *a, int number, picture &out);

// The C status of a library status.
ar2bmp_status c_status(status s) noexcept;

// Runs body, turning what it throws into a status: the library throws only for memory that
// cannot be had.
template <class body_type> ar2bmp_status guarded(body_type &&body) noexcept {
    try {
        return body();
    } catch (...) {
        return AR2BMP_OUT_OF_MEMORY;
    }
}

} // namespace ar2bmp::capi
