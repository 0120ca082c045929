// The program's entry: chooses the input, prepares the shared state, and hands every archive
// that matches the input path to the archive walk. Bitmaps go to the program's own directory.
#include "archive/archive.h"
#include "common/state.h"
#include "driver/host.h"

#include <cstdio>
#include <cstdlib>
#include <string>

// The directory part of a path: everything up to and including its last "\", ":" or "/";
// empty when it has none.
static std::string directory_part(const std::string &path) {
    std::size_t cut = path.find_last_of("\\:/");
    return cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
}

// An archive's base name: its file name up to, not including, the first ".".
static std::string base_name(const std::string &file_name) {
    return file_name.substr(0, file_name.find('.'));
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

static void extract_matches(const std::string &input_path) {
    std::string archive_dir = directory_part(input_path);
    host_entry entry;
    for (bool found = host_find_first(input_path, entry); found; found = host_find_next(entry)) {
        if (entry.is_directory)
            continue;
        archive_path = archive_dir + entry.name;
        // Shown before the archive is read, so that a slow or failing archive is named.
        std::printf("%s\n", archive_path.c_str());
        std::fflush(stdout);
        archive_file = std::fopen(archive_path.c_str(), "rb");
        if (archive_file == nullptr)
            fail_with("file open error![%s]\n", archive_path);
        extract_archive(base_name(entry.name));
        std::fclose(archive_file);
        archive_file = nullptr;
    }
    host_find_close();
}

int main(int argc, char **argv) {
    std::string picked_path;
    if (argc < 2 && !host_pick_input(picked_path))
        fail_silently();
    program_dir = directory_part(argc > 0 && argv[0] != nullptr ? argv[0] : "");
    allocate_buffers();
    if (argc < 2) {
        extract_matches(picked_path);
    } else {
        int last = host_takes_every_argument ? argc - 1 : 1;
        for (int i = 1; i <= last; ++i)
            extract_matches(argv[i]);
    }
    release_buffers();
    return 0;
}
