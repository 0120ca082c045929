// The program's entry: chooses the input, prepares the shared state, and hands every archive
// that matches the input path to the archive walk. Bitmaps go to the program's own directory.
#include "archive/archive.h"
#include "common/state.h"
#include "driver/host.h"

#include <cstdio>
#include <cstdlib>
#include <string>

// Texts reused for every argument and archive, so that their storage is allocated once.
static std::string input_path;
static std::string archive_dir;
static std::string archive_base;
static host_entry entry;

// Sets dir to the directory part of path: everything up to and including its last "\", ":"
// or "/"; empty when it has none.
static void take_directory_part(const std::string &path, std::string &dir) {
    std::size_t cut = path.find_last_of("\\:/");
    dir.assign(path, 0, cut == std::string::npos ? 0 : cut + 1);
}

static void allocate_buffers() {
    // All three are requested before any is checked.
    archive_buffer = static_cast<unsigned char *>(std::malloc(archive_buffer_size));
    pixel_buffer = static_cast<unsigned char *>(std::malloc(pixel_buffer_size));
    decode_buffer = static_cast<unsigned char *>(std::malloc(decode_buffer_size));
    if (archive_buffer == nullptr || pixel_buffer == nullptr || decode_buffer == nullptr) {
        std::fputs(host_out_of_memory_message, stdout);
        fail_silently();
    }
}

static void release_buffers() {
    std::free(decode_buffer);
    std::free(pixel_buffer);
    std::free(archive_buffer);
}

static void extract_matches() {
    take_directory_part(input_path, archive_dir);
    for (bool found = host_find_first(input_path, entry); found; found = host_find_next(entry)) {
        if (entry.is_directory)
            continue;
        archive_path = archive_dir;
        archive_path += entry.name;
        // Shown before the archive is read, so that a slow or failing archive is named.
        std::printf("%s\n", archive_path.c_str());
        std::fflush(stdout);
        archive_file = std::fopen(archive_path.c_str(), "rb");
        if (archive_file == nullptr)
            fail_with("file open error![%s]\n", archive_path);
        // The base name is the file name up to, not including, its first ".".
        archive_base.assign(entry.name, 0, entry.name.find('.'));
        extract_archive(archive_base);
        std::fclose(archive_file);
        archive_file = nullptr;
    }
    host_find_close();
}

int main(int argc, char **argv) {
    if (argc < 2 && !host_pick_input(input_path))
        fail_silently();
    const std::string program_path = argc > 0 && argv[0] != nullptr ? argv[0] : "";
    take_directory_part(program_path, program_dir);
    allocate_buffers();
    if (argc < 2) {
        extract_matches();
    } else {
        int last = host_takes_every_argument ? argc - 1 : 1;
        for (int i = 1; i <= last; ++i) {
            input_path = argv[i];
            extract_matches();
        }
    }
    release_buffers();
    return 0;
}
