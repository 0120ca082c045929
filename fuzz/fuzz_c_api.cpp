// libFuzzer target: one input is one archive (after a first byte that chooses the order and
// the picture to edit), opened through the C interface and asked for everything it gives:
// every picture's information, name, RGBA, indices and palette (which must agree with the
// RGBA), its BMP and PNG (written exactly when the information says so; the BMP's size as its
// header says), in reverse order so that pictures come from what the handle kept out of walk
// order; then one picture put back as its own RGBA, which must go in or be refused with a
// problem, and when it goes in, the new archive must give the same RGBA.
#include "ar2bmp/ar2bmp_c.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr int picture_budget = 40;
constexpr std::size_t png_pixels = 64 * 64; // larger PNGs take long and add nothing here

void check(bool condition) {
    if (!condition)
        std::abort();
}

// A refused picture's size can be anything: it is asked for without a buffer.
std::vector<unsigned char> rgba_of(ar2bmp_archive *a, int n, const ar2bmp_picture_info &info) {
    std::size_t row = 4 * std::size_t{info.width};
    std::vector<unsigned char> out(info.refusal != nullptr ? 0 : row * info.height);
    ar2bmp_status s = ar2bmp_decode_rgba(a, n, out.data(), row, out.size());
    check(s == (info.refusal != nullptr ? AR2BMP_REFUSED : AR2BMP_OK));
    if (!out.empty())
        check(ar2bmp_decode_rgba(a, n, out.data(), row, out.size() - 1) ==
              (info.refusal != nullptr ? AR2BMP_REFUSED : AR2BMP_BUFFER_TOO_SMALL));
    return out;
}

// The indices through the palette give the RGBA.
void check_indices(ar2bmp_archive *a, int n, const ar2bmp_picture_info &info,
                   const std::vector<unsigned char> &rgba) {
    std::size_t pixels = info.refusal != nullptr ? 0 : std::size_t{info.width} * info.height;
    std::vector<unsigned char> indices(pixels), palette(4 * 256);
    ar2bmp_status s = ar2bmp_decode_indices(a, n, indices.data(), info.width, indices.size(),
                                            palette.data(), palette.size());
    if (info.refusal != nullptr || info.bits == 24) {
        check(s == (info.refusal != nullptr ? AR2BMP_REFUSED : AR2BMP_NO_PALETTE));
        return;
    }
    check(s == AR2BMP_OK);
    for (std::size_t k = 0; k < pixels; ++k) {
        check(indices[k] < info.palette_entries);
        check(std::memcmp(&palette[4 * indices[k]], &rgba[4 * k], 4) == 0);
    }
}

void check_files(ar2bmp_archive *a, int n, const ar2bmp_picture_info &info) {
    std::size_t size = 0;
    ar2bmp_status s = ar2bmp_write_file_memory(a, n, AR2BMP_FORMAT_BMP, nullptr, 0, &size);
    check(s == (info.bmp_status == AR2BMP_OK ? AR2BMP_BUFFER_TOO_SMALL : info.bmp_status));
    if (s == AR2BMP_BUFFER_TOO_SMALL) {
        std::vector<unsigned char> bmp(size);
        check(ar2bmp_write_file_memory(a, n, AR2BMP_FORMAT_BMP, bmp.data(), size, &size) ==
              AR2BMP_OK);
        check(size == bmp.size() && size >= 54 && bmp[0] == 'B' && bmp[1] == 'M');
        check((bmp[2] | bmp[3] << 8 | bmp[4] << 16 | std::size_t{bmp[5]} << 24) == size);
    }
    if (std::size_t{info.width} * info.height > png_pixels)
        return;
    s = ar2bmp_write_file(
        a, n, AR2BMP_FORMAT_PNG, [](void *, const void *, size_t) { return 1; }, nullptr);
    check(s == info.png_status);
}

// Picture n put back as its RGBA: in, or refused with a problem for it.
void check_edit(ar2bmp_archive *a, int n, const ar2bmp_picture_info &info,
                const std::vector<unsigned char> &rgba) {
    ar2bmp_edit *edit = nullptr;
    check(ar2bmp_edit_open(a, &edit) == AR2BMP_OK);
    check(ar2bmp_edit_rgba(edit, n, info.width, info.height, rgba.data(), 4 * info.width) ==
          AR2BMP_OK);
    ar2bmp_status s = ar2bmp_edit_put(edit, 0);
    check(s == AR2BMP_OK || s == AR2BMP_NOT_PUT);
    check(ar2bmp_edit_results(edit) == 1);
    ar2bmp_put_result r;
    r.size = sizeof r;
    check(ar2bmp_edit_result(edit, 0, &r) == AR2BMP_OK);
    check((s == AR2BMP_OK) == (r.problem == AR2BMP_PROBLEM_NONE));
    check((r.problem == AR2BMP_PROBLEM_NONE) == (r.reason[0] == '\0'));
    const unsigned char *data = nullptr;
    std::size_t size = 0;
    if (s == AR2BMP_OK) {
        check(ar2bmp_edit_archive(edit, &data, &size) == AR2BMP_OK);
        ar2bmp_archive *edited = nullptr;
        check(ar2bmp_open_memory(data, size, nullptr, &edited) == AR2BMP_OK);
        check(ar2bmp_count(edited) == ar2bmp_count(a));
        ar2bmp_picture_info again;
        again.size = sizeof again;
        check(ar2bmp_info(edited, n, &again) == AR2BMP_OK);
        check(rgba_of(edited, n, again) == rgba);
        ar2bmp_close(edited);
    }
    ar2bmp_edit_close(edit);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size == 0)
        return 0;
    ar2bmp_archive *a = nullptr;
    check(ar2bmp_open_memory(data + 1, size - 1, "FUZZ.AR2", &a) == AR2BMP_OK);
    int count = ar2bmp_count(a);
    int first = count > picture_budget ? count - picture_budget : 0;
    int edited = count > 0 ? data[0] % count : -1;
    for (int n = count - 1; n >= first; --n) {
        ar2bmp_picture_info info;
        info.size = sizeof info;
        check(ar2bmp_info(a, n, &info) == AR2BMP_OK && info.number == n);
        char name[32];
        check(ar2bmp_picture_name(a, n, AR2BMP_FORMAT_PNG, name, sizeof name) > 0);
        std::vector<unsigned char> rgba = rgba_of(a, n, info);
        check_indices(a, n, info, rgba);
        check_files(a, n, info);
        if (n == edited && info.refusal == nullptr)
            check_edit(a, n, info, rgba);
    }
    ar2bmp_picture_info past;
    past.size = sizeof past;
    check(ar2bmp_info(a, count, &past) == AR2BMP_NO_PICTURE);
    ar2bmp_close(a);
    return 0;
}
