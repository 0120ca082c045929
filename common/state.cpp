// The shared state's storage and the helpers every part uses to fail or to report.
#include "common/state.h"

#include <cstdlib>

unsigned char *archive_buffer = nullptr;
std::size_t archive_length = 0;
unsigned char *pixel_buffer = nullptr;
unsigned char *decode_buffer = nullptr;
unsigned char palette_store[palette_entries * 2];

std::string program_dir;
std::string archive_path;

std::int32_t image_width = 0;
std::int32_t image_height = 0;

std::FILE *archive_file = nullptr;
std::FILE *output_file = nullptr;

void fail_with(const char *format, const std::string &argument) {
    std::printf(format, argument.c_str());
    std::fflush(stdout);
    std::exit(1);
}

void fail_silently() {
    std::fflush(stdout);
    std::exit(1);
}

void note_refused(std::size_t record_offset, const char *reason) {
    // Offsets stay below the archive buffer's size, so they fit an unsigned long on every host.
    unsigned long offset = static_cast<unsigned long>(record_offset);
    std::fprintf(stderr, "ar2bmp: %s: picture at offset %lu (0x%lX) not written: %s\n",
                 archive_path.c_str(), offset, offset, reason);
}
