// Puts one picture (a BMP or PNG file) into an archive in place of picture NUMBER and writes
// the new archive to OUTPUT (which may be ARCHIVE itself), printing what changed. When the
// picture cannot go in, it prints the library's reason, writes nothing and exits with 1.
// Usage: put_picture ARCHIVE NUMBER PICTURE OUTPUT
#include <ar2bmp/edit.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace {

// The editor works on bytes in memory: archive and picture are read whole.
bool read_file(const char *path, std::vector<std::uint8_t> &bytes) {
    std::FILE *f = std::fopen(path, "rb");
    if (f == nullptr)
        return false;
    std::uint8_t chunk[65536];
    std::size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0)
        bytes.insert(bytes.end(), chunk, chunk + n);
    bool read = !std::ferror(f);
    std::fclose(f);
    return read;
}

// The library leaves writing the new archive to its caller. This writes a file beside path
// and renames it over path, so that path holds the old file or the whole new one, never a
// part; unlike the ar2bmp program it neither syncs to the disk nor keeps permission bits.
// Returns an empty text, or why the file was not written.
std::string write_file(const char *path, const std::vector<std::uint8_t> &bytes) {
    std::string temporary = std::string(path) + ".new";
    errno = 0;
    ar2bmp::file_sink out(std::fopen(temporary.c_str(), "wb")); // null: every write fails
    out.write(bytes.data(), bytes.size());
    if (out.close() != ar2bmp::status::ok) { // the writes, the flush and the close
        std::string reason = errno != 0 ? std::strerror(errno) : "write failed";
        std::remove(temporary.c_str());
        return "cannot write " + temporary + ": " + reason;
    }
    std::error_code error;
    std::filesystem::rename(temporary, path, error);
    if (error) {
        std::remove(temporary.c_str());
        return "cannot rename " + temporary + ": " + error.message();
    }
    return {};
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: put_picture ARCHIVE NUMBER PICTURE OUTPUT\n");
        return 2;
    }
    const char *archive_path = argv[1], *picture_path = argv[3], *output_path = argv[4];
    int number = 0;
    const char *number_end = argv[2] + std::strlen(argv[2]);
    if (auto [end, error] = std::from_chars(argv[2], number_end, number);
        error != std::errc() || end != number_end) {
        std::fprintf(stderr, "put_picture: not a picture number: %s\n", argv[2]);
        return 2;
    }

    std::vector<std::uint8_t> archive, file_bytes;
    if (!read_file(archive_path, archive)) {
        std::perror(archive_path);
        return 1;
    }
    if (!read_file(picture_path, file_bytes)) {
        std::perror(picture_path);
        return 1;
    }
    ar2bmp::picture_file file;
    if (ar2bmp::status s = ar2bmp::read_picture_file(file_bytes, file); s != ar2bmp::status::ok) {
        std::fprintf(stderr, "%s: %s\n", picture_path, ar2bmp::message(s, file));
        return 1;
    }

    // The replacement points into file, which must outlive the put.
    const ar2bmp::replacement replacements[] = {{number, file}};
    ar2bmp::archive_editor editor;
    std::vector<std::uint8_t> edited;
    ar2bmp::put_report report;
    ar2bmp::status s = editor.put(archive, replacements, edited, report);
    if (s != ar2bmp::status::ok) {
        for (const ar2bmp::put_result &r : report.pictures)
            if (r.why != ar2bmp::status::ok)
                std::fprintf(stderr, "%s: picture %d %s\n", picture_path, r.number,
                             ar2bmp::message(r.why, r));
        if (s != ar2bmp::status::not_put)
            std::fprintf(stderr, "%s: %s\n", archive_path, ar2bmp::status_text(s));
        return 1;
    }
    if (std::string failure = write_file(output_path, edited); !failure.empty()) {
        std::fprintf(stderr, "%s: the new archive was not written (%s)\n", output_path,
                     failure.c_str());
        return 1;
    }

    for (const ar2bmp::put_result &r : report.pictures) {
        std::printf("picture %d, %s at offset %zu: %s, needs %zu bytes, its place has %zu\n",
                    r.number, ar2bmp::kind_name(r.kind), r.offset, ar2bmp::change_name(r.what),
                    r.needed, r.available);
        if (r.pixels_cut != 0)
            std::printf("  %zu pixels lost low colour bits\n", r.pixels_cut);
        if (r.transparency_ignored)
            std::printf("  the file's transparency was ignored\n");
        if (r.palette_entries_changed != 0)
            std::printf("  %zu palette entries changed\n", r.palette_entries_changed);
        for (int other : r.shared_with)
            std::printf("  picture %d shares its stored bytes: it has the same picture\n", other);
    }
    return 0;
}
