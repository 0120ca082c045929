// The bitmap file being written: created in program_dir, closed with every write checked.
#include "bitmap/bitmap.h"
#include "common/state.h"

#include <cstdio>

static std::string output_name; // reused for every bitmap

void open_bitmap(const std::string &archive_base, std::int32_t picture_index,
                 const char *create_message) {
    bitmap_name(output_name, archive_base, picture_index);
    output_file = std::fopen(output_name.c_str(), "wb");
    if (output_file == nullptr)
        fail_with(create_message, output_name);
    // The writers gather the bytes themselves (flush_output); the stream adds no copy.
    std::setvbuf(output_file, nullptr, _IONBF, 0);
}

// A write error stays in the stream's error indicator, so one look at the end sees them all;
// the flush and the close are checked too, since a full disk may show only there.
void close_bitmap() {
    flush_output();
    bool written = std::fflush(output_file) == 0 && !std::ferror(output_file);
    written = std::fclose(output_file) == 0 && written;
    output_file = nullptr;
    if (!written) {
        std::remove(output_name.c_str());
        fail_with("file write error![%s]\n", output_name);
    }
}
