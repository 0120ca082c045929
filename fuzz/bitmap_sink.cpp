// The fuzzer's bitmap sink, in place of the bitmap file: each bitmap is written to memory by
// the real writers, then its layout is checked against its headers. A picture budget keeps
// each input quick; the tool itself has no such limit.
#include "fuzz/bitmap_sink.h"
#include "bitmap/bitmap.h"
#include "common/state.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

static char *sink_data = nullptr;
static std::size_t sink_size = 0;
static std::string sink_name;
int sink_pictures = 0;

void open_bitmap(const std::string &archive_base, std::int32_t picture_index, const char *) {
    if (++sink_pictures > sink_picture_budget)
        throw picture_budget_spent();
    bitmap_name(sink_name, archive_base, picture_index);
    output_file = open_memstream(&sink_data, &sink_size);
    if (output_file == nullptr)
        std::abort();
}

static std::uint32_t u32_at(std::size_t pos) {
    std::uint32_t value = 0;
    std::memcpy(&value, sink_data + pos, 4); // little-endian host
    return value;
}

// The headers must describe exactly the bytes written.
static void check_layout() {
    if (sink_size < 54 || sink_data[0] != 'B' || sink_data[1] != 'M')
        std::abort();
    std::uint64_t width = u32_at(18);
    std::uint64_t height = u32_at(22);
    unsigned bits = static_cast<unsigned char>(sink_data[28]);
    std::uint64_t colours = u32_at(46);
    std::uint64_t stride = (width * bits + 31) / 32 * 4;
    std::uint64_t size = 54 + 4 * colours + stride * height;
    if (u32_at(2) != size || sink_size != size || u32_at(10) != 54 + 4 * colours)
        std::abort();
}

void close_bitmap() {
    flush_output();
    if (std::fclose(output_file) != 0)
        std::abort();
    output_file = nullptr;
    check_layout();
    std::free(sink_data);
    sink_data = nullptr;
}
