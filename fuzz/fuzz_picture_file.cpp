// libFuzzer target: one input is one picture file, BMP or PNG (or anything). The reader must
// return ok with a picture that keeps the layout's rules, or bad_picture_file with a reason
// and no picture. A picture read is then put into the sample archive under every number: each
// put either succeeds with an archive of the same size or names a problem for every number
// that failed.
#include "ar2bmp/ar2bmp.h"
#include "ar2bmp/edit.h"
#include "tests/fixture.h"

#include <cstdlib>

namespace {

void check(bool condition) {
    if (!condition)
        std::abort();
}

void check_picture(const ar2bmp::picture_file &f) {
    const ar2bmp::owned_picture &p = f.image;
    check(f.reason.empty());
    check(std::uint64_t{p.width} * p.height <= ar2bmp::picture_file_pixels);
    if (p.bits == 24) {
        check(p.pixels.size() == 2 * std::size_t{p.width} * p.height);
        check(p.palette.empty());
        for (std::size_t k = 1; k < p.pixels.size(); k += 2)
            check((p.pixels[k] & 0x80) == 0);
        return;
    }
    check(p.bits == 8);
    check(p.pixels.size() == std::size_t{p.width} * p.height);
    check(!p.palette.empty() && p.palette.size() <= 256);
    for (std::uint8_t index : p.pixels)
        check(index < p.palette.size());
    check(f.pixels_cut <= p.pixels.size());
}

// Mutations almost never keep a PNG chunk's CRC, which the reader checks before its decoder
// runs: a PNG input whose last byte is odd has every whole chunk's CRC mended, so that the
// mutations reach the decoder; the others test the check itself.
bytes mended(const std::uint8_t *data, std::size_t size) {
    bytes file(data, data + size);
    if (size < 8 || file[0] != 0x89 || file[1] != 'P' || file[size - 1] % 2 == 0)
        return file;
    for (std::size_t pos = 8; pos + 12 <= size;) {
        std::uint64_t length = std::uint64_t{file[pos]} << 24 | file[pos + 1] << 16 |
                               file[pos + 2] << 8 | file[pos + 3];
        if (length > size - pos - 12)
            break;
        std::uint32_t crc = crc32_of(file.data() + pos + 4, length + 4);
        std::size_t at = pos + 8 + static_cast<std::size_t>(length);
        for (int i = 0; i < 4; ++i)
            file[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
        pos = at + 4;
    }
    return file;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    static const bytes archive = sample_archive();
    static const std::size_t pictures = 5; // in the sample archive
    static ar2bmp::archive_editor editor;
    ar2bmp::picture_file f;
    const bytes file = mended(data, size);
    ar2bmp::status s = ar2bmp::read_picture_file(file, f);
    if (s != ar2bmp::status::ok) {
        check(s == ar2bmp::status::bad_picture_file);
        check(!f.reason.empty());
        check(f.image.pixels.empty() && f.image.palette.empty());
        return 0;
    }
    check_picture(f);
    bytes out;
    ar2bmp::put_report report;
    for (std::size_t n = 0; n < pictures; ++n) {
        ar2bmp::replacement r(static_cast<int>(n), f);
        s = editor.put(archive, {&r, 1}, out, report);
        check(report.pictures.size() == 1);
        if (s == ar2bmp::status::ok) {
            check(out.size() == archive.size() && report.ok());
        } else {
            check(s == ar2bmp::status::not_put && out.empty());
            check(!report.pictures[0].reason.empty());
        }
    }
    return 0;
}
