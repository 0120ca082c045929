// The C interface's facts and texts: statuses (their texts are the library's), the version, the
// kinds, and what the handle's entries say of each picture (its information and its file name).
#include "capi/handles.h"

#include <cstring>

namespace ar2bmp::capi {

// The C kinds are the C++ enumeration's values, which the casts below rely on.
static_assert(AR2BMP_KIND_CONTAINER_ITEM == static_cast<int>(picture_kind::container_item) &&
              AR2BMP_KIND_COMPRESSED == static_cast<int>(picture_kind::compressed) &&
              AR2BMP_KIND_SIXTEEN_BIT == static_cast<int>(picture_kind::sixteen_bit) &&
              AR2BMP_KIND_RAW_FRAME == static_cast<int>(picture_kind::raw_frame));

namespace {

// The one table between the C statuses and the library's: each C status is a library status,
// whose text ar2bmp_strerror gives.
struct status_pair {
    ar2bmp_status c;
    status code;
};
constexpr status_pair statuses[] = {
    {AR2BMP_OK, status::ok},
    {AR2BMP_TOO_LARGE, status::too_large},
    {AR2BMP_READ_FAILED, status::read_failed},
    {AR2BMP_WRITE_FAILED, status::write_failed},
    {AR2BMP_REFUSED, status::refused},
    {AR2BMP_EMPTY_PICTURE, status::empty_picture},
    {AR2BMP_ENCODE_FAILED, status::encode_failed},
    {AR2BMP_BAD_PICTURE_FILE, status::bad_picture_file},
    {AR2BMP_NOT_PUT, status::not_put},
    {AR2BMP_NO_PICTURE, status::unknown_number},
    {AR2BMP_INVALID_ARGUMENT, status::invalid_argument},
    {AR2BMP_BUFFER_TOO_SMALL, status::buffer_too_small},
    {AR2BMP_NO_PALETTE, status::no_palette},
    {AR2BMP_OUT_OF_MEMORY, status::out_of_memory},
};

} // namespace

ar2bmp_status c_status(status s) noexcept {
    if (s == status::stopped) // a walk of the C interface never stops early
        return AR2BMP_OK;
    for (const status_pair &p : statuses)
        if (p.code == s)
            return p.c;
    // Only a caller's picture has the file writer's other refusals, and only a put result the
    // put's: the C interface meets neither as a call's status.
    return AR2BMP_INVALID_ARGUMENT;
}

} // namespace ar2bmp::capi

using namespace ar2bmp::capi;

extern "C" {

const char *ar2bmp_strerror(ar2bmp_status s) {
    for (const status_pair &p : statuses)
        if (p.c == s)
            return ar2bmp::status_text(p.code);
    return "unknown status";
}

const char *ar2bmp_version(void) {
    return ar2bmp::version();
}

const char *ar2bmp_kind_name(ar2bmp_kind kind) {
    switch (kind) {
    case AR2BMP_KIND_CONTAINER_ITEM:
    case AR2BMP_KIND_COMPRESSED:
    case AR2BMP_KIND_SIXTEEN_BIT:
    case AR2BMP_KIND_RAW_FRAME:
        return ar2bmp::kind_name(static_cast<ar2bmp::picture_kind>(kind));
    case AR2BMP_KIND_MAX_ENUM:
        break;
    }
    return "unknown";
}

ar2bmp_status ar2bmp_info(const ar2bmp_archive *archive, int number, ar2bmp_picture_info *info) {
    if (archive == nullptr || info == nullptr || info->size < sizeof info->size)
        return AR2BMP_INVALID_ARGUMENT;
    const entry *e = entry_of(archive, number);
    if (e == nullptr)
        return AR2BMP_NO_PICTURE;
    ar2bmp_picture_info full{};
    full.size = info->size;
    full.number = number;
    full.kind = static_cast<ar2bmp_kind>(e->kind);
    full.offset = e->offset;
    full.width = e->width;
    full.height = e->height;
    full.bits = e->bits;
    full.palette_entries = e->bits == 24 ? 0 : e->bits == 8 ? 256 : 16;
    full.refusal = e->refusal;
    full.bmp_status = e->bmp_status;
    full.png_status = e->png_status;
    full.used = e->used;
    full.room = e->room;
    // A caller built against an older header knows only the fields up to its size.
    std::memcpy(info, &full, info->size < sizeof full ? info->size : sizeof full);
    return AR2BMP_OK;
}

size_t ar2bmp_picture_name(const ar2bmp_archive *archive, int number, ar2bmp_format format,
                           char *out, size_t out_size) {
    if (entry_of(archive, number) == nullptr || (out == nullptr && out_size > 0) ||
        (format != AR2BMP_FORMAT_BMP && format != AR2BMP_FORMAT_PNG))
        return 0;
    try {
        std::string name = ar2bmp::picture_name(archive->base, number,
                                                format == AR2BMP_FORMAT_PNG ? ".PNG" : ".BMP");
        if (out_size > 0) {
            std::size_t kept = name.size() < out_size ? name.size() : out_size - 1;
            std::memcpy(out, name.data(), kept);
            out[kept] = '\0';
        }
        return name.size();
    } catch (...) {
        return 0; // memory for the name could not be had
    }
}

} // extern "C"
