// The C interface's facts and texts: statuses and their texts, the version, the kinds, and
// what the handle's entries say of each picture (its information and its file name).
#include "capi/handles.h"

#include <cstring>

namespace ar2bmp::capi {

// The C kinds are the C++ enumeration's values, which the casts below rely on.
static_assert(AR2BMP_KIND_CONTAINER_ITEM == static_cast<int>(picture_kind::container_item) &&
              AR2BMP_KIND_COMPRESSED == static_cast<int>(picture_kind::compressed) &&
              AR2BMP_KIND_SIXTEEN_BIT == static_cast<int>(picture_kind::sixteen_bit) &&
              AR2BMP_KIND_RAW_FRAME == static_cast<int>(picture_kind::raw_frame));

ar2bmp_status c_status(status s) noexcept {
    switch (s) {
    case status::ok:
    case status::stopped: // a walk of the C interface never stops early
        return AR2BMP_OK;
    case status::too_large:
        return AR2BMP_TOO_LARGE;
    case status::read_failed:
        return AR2BMP_READ_FAILED;
    case status::write_failed:
        return AR2BMP_WRITE_FAILED;
    case status::refused:
        return AR2BMP_REFUSED;
    case status::empty_picture:
        return AR2BMP_EMPTY_PICTURE;
    case status::encode_failed:
        return AR2BMP_ENCODE_FAILED;
    case status::bad_picture_file:
        return AR2BMP_BAD_PICTURE_FILE;
    case status::not_put:
        return AR2BMP_NOT_PUT;
    case status::bad_bits:
    case status::odd_width:
    case status::picture_too_large:
    case status::pixels_short:
    case status::palette_mismatch:
        break; // only a caller's picture has these, which the C interface never encodes
    }
    return AR2BMP_INVALID_ARGUMENT;
}

} // namespace ar2bmp::capi

using namespace ar2bmp::capi;

extern "C" {

const char *ar2bmp_strerror(ar2bmp_status s) {
    using ar2bmp::status;
    switch (s) {
    case AR2BMP_OK:
        return ar2bmp::status_text(status::ok);
    case AR2BMP_TOO_LARGE:
        return ar2bmp::status_text(status::too_large);
    case AR2BMP_READ_FAILED:
        return ar2bmp::status_text(status::read_failed);
    case AR2BMP_WRITE_FAILED:
        return ar2bmp::status_text(status::write_failed);
    case AR2BMP_REFUSED:
        return ar2bmp::status_text(status::refused);
    case AR2BMP_EMPTY_PICTURE:
        return ar2bmp::status_text(status::empty_picture);
    case AR2BMP_ENCODE_FAILED:
        return ar2bmp::status_text(status::encode_failed);
    case AR2BMP_BAD_PICTURE_FILE:
        return ar2bmp::status_text(status::bad_picture_file);
    case AR2BMP_NOT_PUT:
        return ar2bmp::status_text(status::not_put);
    case AR2BMP_NO_PICTURE:
        return "the archive has no picture of that number";
    case AR2BMP_INVALID_ARGUMENT:
        return "invalid argument";
    case AR2BMP_BUFFER_TOO_SMALL:
        return "the buffer is too small";
    case AR2BMP_NO_PALETTE:
        return "a picture of 15-bit colours has no palette";
    case AR2BMP_OUT_OF_MEMORY:
        return "out of memory";
    case AR2BMP_STATUS_MAX_ENUM:
        break;
    }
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
