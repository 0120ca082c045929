// The PNG reader on libspng, a maintained decoder. Palette files (colour type 3) are decoded to
// their raw indices (1, 2, 4 or 8 bits a pixel, packed from the high bits) with the PLTE
// entries beside them; every other colour type and depth is decoded to 8-bit RGBA (16-bit RGBA
// for 16-bit files), tRNS applied, and cut to 15-bit colours. Interlaced files come out
// de-interlaced.
#include "input/readers.h"

#include <spng.h>

#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace ar2bmp::detail {
namespace {

constexpr const char *format = "PNG";
constexpr std::size_t chunk_limit = 64u << 20; // more than any picture of an archive needs

struct context_free {
    void operator()(spng_ctx *ctx) const { spng_ctx_free(ctx); }
};
using context = std::unique_ptr<spng_ctx, context_free>;

status failed(picture_file &out, int code) {
    return damaged(out, format, spng_strerror(code));
}

status read_indexed(spng_ctx *ctx, const spng_ihdr &ihdr, picture_file &out) {
    spng_plte plte{};
    int code = spng_get_plte(ctx, &plte);
    if (code != 0)
        return damaged(out, format, std::string("no palette: ") + spng_strerror(code));
    std::size_t size = 0;
    code = spng_decoded_image_size(ctx, SPNG_FMT_RAW, &size);
    if (code != 0)
        return failed(out, code);
    std::size_t row = (std::size_t{ihdr.width} * ihdr.bit_depth + 7) / 8;
    if (size != row * ihdr.height)
        return damaged(out, format, "unexpected size of the raw indices");
    // tRNS comes before the image data: asked for first, so that nothing reads past the image
    // before the chunks after it are decoded on their own.
    spng_trns trns{};
    bool transparency = false;
    if (spng_get_trns(ctx, &trns) == 0)
        for (std::uint32_t i = 0; i < trns.n_type3_entries; ++i)
            transparency = transparency || trns.type3_alpha[i] != 255;
    std::vector<std::uint8_t> raw(size);
    code = spng_decode_image(ctx, raw.data(), raw.size(), SPNG_FMT_RAW, 0);
    if (code != 0)
        return failed(out, code);
    start_picture(out, ihdr.width, ihdr.height, 8);
    out.transparency = transparency;
    owned_picture &p = out.image;
    std::vector<bool> entry_cut(plte.n_entries);
    for (std::uint32_t i = 0; i < plte.n_entries; ++i) {
        bool cut = false;
        const spng_plte_entry &e = plte.entries[i];
        p.palette.push_back(colour_of(e.red, e.green, e.blue, cut));
        entry_cut[i] = cut;
    }
    unsigned depth = ihdr.bit_depth;
    unsigned per_byte = 8 / depth;
    unsigned mask = (1u << depth) - 1;
    for (std::uint32_t y = 0; y < ihdr.height; ++y)
        for (std::uint32_t x = 0; x < ihdr.width; ++x) {
            unsigned byte = raw[y * row + x / per_byte];
            unsigned index = byte >> (8 - depth * (x % per_byte + 1)) & mask;
            if (index >= plte.n_entries)
                return damaged(out, format,
                               "pixel (" + std::to_string(x) + ", " + std::to_string(y) +
                                   ") has index " + std::to_string(index) + ", past the " +
                                   std::to_string(plte.n_entries) + " palette entries");
            p.pixels[std::size_t{y} * ihdr.width + x] = static_cast<std::uint8_t>(index);
            if (entry_cut[index])
                ++out.pixels_cut;
        }
    return status::ok;
}

status read_direct(spng_ctx *ctx, const spng_ihdr &ihdr, picture_file &out) {
    bool wide = ihdr.bit_depth == 16;
    int fmt = wide ? SPNG_FMT_RGBA16 : SPNG_FMT_RGBA8;
    std::size_t size = 0;
    int code = spng_decoded_image_size(ctx, fmt, &size);
    if (code != 0)
        return failed(out, code);
    std::size_t pixels = std::size_t{ihdr.width} * ihdr.height;
    if (size != pixels * (wide ? 8 : 4))
        return damaged(out, format, "unexpected size of the decoded pixels");
    std::vector<std::uint8_t> rgba(size);
    code = spng_decode_image(ctx, rgba.data(), rgba.size(), fmt, SPNG_DECODE_TRNS);
    if (code != 0)
        return failed(out, code);
    start_picture(out, ihdr.width, ihdr.height, 24);
    unsigned bits = wide ? 16 : 8;
    for (std::size_t k = 0; k < pixels; ++k) {
        std::uint32_t c[4];
        for (int i = 0; i < 4; ++i) {
            if (wide) {
                std::uint16_t v;
                std::memcpy(&v, rgba.data() + 8 * k + 2 * i, 2); // host order
                c[i] = v;
            } else {
                c[i] = rgba[4 * k + i];
            }
        }
        put_pixel(out, k, c, bits);
    }
    return status::ok;
}

} // namespace

status read_png(file_view f, picture_file &out) {
    context ctx(spng_ctx_new(0));
    if (!ctx)
        throw std::bad_alloc();
    int code = spng_set_png_buffer(ctx.get(), f.data, f.length);
    if (code == 0)
        code = spng_set_chunk_limits(ctx.get(), chunk_limit, chunk_limit);
    // A CRC that disagrees is damage in any chunk (libspng passes over ancillary ones by
    // default); png_chunk_problem has checked every CRC before, this keeps the decoder strict.
    if (code == 0)
        code = spng_set_crc_action(ctx.get(), SPNG_CRC_ERROR, SPNG_CRC_ERROR);
    spng_ihdr ihdr{};
    if (code == 0)
        code = spng_get_ihdr(ctx.get(), &ihdr);
    if (code != 0)
        return failed(out, code);
    status s = check_size(out, format, ihdr.width, ihdr.height);
    if (s != status::ok)
        return s;
    s = ihdr.color_type == SPNG_COLOR_TYPE_INDEXED ? read_indexed(ctx.get(), ihdr, out)
                                                   : read_direct(ctx.get(), ihdr, out);
    // The chunks after the image data, up to IEND: a file cut short after its last IDAT is
    // damaged like any other, though its pixels are whole.
    if (s == status::ok && (code = spng_decode_chunks(ctx.get())) != 0)
        return failed(out, code);
    return s;
}

} // namespace ar2bmp::detail
