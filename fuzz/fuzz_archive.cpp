// libFuzzer target: one input is one archive, read through the real archive read (from a
// memory stream) and walked, decoded and written by the real code into the bitmap sink.
#include "archive/archive.h"
#include "common/state.h"
#include "fuzz/bitmap_sink.h"

#include <cstdio>
#include <cstdlib>

static bool allocate_buffers() {
    archive_buffer = static_cast<unsigned char *>(std::malloc(archive_buffer_size));
    pixel_buffer = static_cast<unsigned char *>(std::malloc(pixel_buffer_size));
    decode_buffer = static_cast<unsigned char *>(std::malloc(decode_buffer_size));
    program_dir = "fuzz/";
    archive_path = "fuzz-input";
    return true;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    static bool ready = allocate_buffers();
    (void)ready;
    if (size == 0)
        return 0;
    archive_file = fmemopen(const_cast<std::uint8_t *>(data), size, "rb");
    if (archive_file == nullptr)
        std::abort();
    sink_pictures = 0;
    try {
        extract_archive("FUZZ");
    } catch (const picture_budget_spent &) {
        // Thrown before the next bitmap is opened, so no stream is left open.
    }
    std::fclose(archive_file);
    archive_file = nullptr;
    return 0;
}
