// The fuzzer's bitmap sink, in place of the bitmap file: each bitmap is written to memory by
// the real writers, then its layout is checked against its headers. A picture budget keeps
// each input quick; the tool itself has no such limit.
#include "fuzz/bitmap_sink.h"
#include "bitmap/bitmap.h"
#include "common/state.h"
#include "tests/fixture.h"

#include <cstdio>
#include <cstdlib>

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

void close_bitmap() {
    flush_output();
    if (std::fclose(output_file) != 0)
        std::abort();
    output_file = nullptr;
    // The headers must describe exactly the bytes written.
    if (!bitmap_problem(bytes(sink_data, sink_data + sink_size)).empty())
        std::abort();
    std::free(sink_data);
    sink_data = nullptr;
}
