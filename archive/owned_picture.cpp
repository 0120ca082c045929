// Pictures that own their pixels and palette.
#include "ar2bmp/ar2bmp.h"

namespace ar2bmp {

owned_picture::owned_picture(const picture &p) {
    *this = p;
}

owned_picture &owned_picture::operator=(const picture &p) {
    number = p.number;
    offset = p.offset;
    kind = p.kind;
    width = p.width;
    height = p.height;
    bits = p.bits;
    refusal = p.refusal;
    // Copied in full, because the source may point into the extractor's buffers, which a later
    // picture can overwrite.
    pixels.assign(p.pixels.begin(), p.pixels.end());
    palette.assign(p.palette.begin(), p.palette.end());
    return *this;
}

picture owned_picture::view() const noexcept {
    picture p;
    p.number = number;
    p.offset = offset;
    p.kind = kind;
    p.width = width;
    p.height = height;
    p.bits = bits;
    p.refusal = refusal;
    // Borrowed, not copied: the returned picture is good only until this object is assigned again
    // or destroyed.
    p.pixels = pixels;
    p.palette = palette;
    return p;
}

} // namespace ar2bmp
