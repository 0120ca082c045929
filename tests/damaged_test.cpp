// Damaged archives: the run completes with status 0, writes only well-formed bitmaps, and
// notes every picture it refuses. Also replays the fuzzer's regression inputs.
#include "tests/e2e.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

// Takes the archive by value and returns the altered copy. Writing past the end grows it with
// zeros first, so a patch may also append: a 12-byte block header patched at 12 becomes 13 bytes
// long.
bytes with_bytes(bytes b, std::size_t pos, std::initializer_list<std::uint8_t> values) {
    if (b.size() < pos + values.size())
        b.resize(pos + values.size(), 0);
    std::copy(values.begin(), values.end(), b.begin() + static_cast<long>(pos));
    return b;
}

// Keeps the first size bytes. A size beyond the end would pad with zeros instead of cutting, so
// callers must pass one inside the archive.
bytes cut(bytes b, std::size_t size) {
    b.resize(size);
    return b;
}

// The pixel block holds 12 bytes: 2 rows of 3 two-byte units, with a stride of 6, one row.
bytes small_picture(unsigned depth = 4) {
    colours15 palette = test_colours(256, 3);
    palette[0] = 0;
    return compressed_picture(depth, stored_block(palette_bytes(palette)),
                              compressed_block(test_bytes(2 * 3 * 2, 5), 6, 3, 2));
}

// A container of n items: those in pictures point at one small picture, the rest at a byte
// that is not a picture.
bytes container_pointing(std::size_t n, bool pictures) {
    bytes c = {0x61, 0x72, 0x30, 0};
    append_u16(c, static_cast<unsigned>(n));
    append_u16(c, 0);
    // The table has n + 1 four-byte entries after 8 bytes of header, the last one marking the end.
    // For n = 4100 the body starts at 8 + 4 * 4101 = 16412, and sharing one picture keeps the
    // archive small.
    std::uint32_t body = static_cast<std::uint32_t>(8 + 4 * (n + 1));
    for (std::size_t i = 0; i < n; ++i)
        append_u32(c, pictures ? body : body + 1);
    bytes picture = small_picture(8);
    append_u32(c, static_cast<std::uint32_t>(body + picture.size()));
    append(c, picture);
    return c;
}

struct damaged_case {
    const char *name;
    // Called only when its case runs, so the large archives are not all built at once.
    std::function<bytes()> archive;
    std::size_t bitmaps; // how many are written
    std::size_t refused; // how many pictures are noted as not written
};

// Damage that leaves a usable size still yields a bitmap. Only the two 65535 x 65535 claims are
// refused with a note; containers in which no picture is found yield neither bitmap nor note.
const damaged_case damaged_cases[] = {
    {"raw frame of 100 bytes", [] { return bytes(100, 0x33); }, 1, 0},
    {"16-bit header cut short",
     [] {
         return bytes{0x10, 0x00, 0x01};
     },
     1, 0},
    {"16-bit picture past the end",
     [] { return cut(sixteen_bit_record(300, 200, test_colours(60000, 1)), 5000); }, 1, 0},
    {"16-bit picture of 65535 x 65535",
     [] {
         return with_bytes(sixteen_bit_record(0, 0, {}), 16, {0xFF, 0xFF, 0xFF, 0xFF});
     },
     0, 1},
    {"compressed picture cut in its palette", [] { return cut(small_picture(), 30); }, 1, 0},
    {"compressed picture cut in its pixels", [] { return cut(small_picture(), 560); }, 1, 0},
    {"compressed picture of two bytes",
     [] {
         return bytes{0x90, 0x00};
     },
     1, 0},
    {"pixel block overruns decode_buffer",
     [] {
         bytes stream;
         // Each operation writes 255 + 4 = 259 bytes, so 4000 of them ask for 1,036,000.
         for (int i = 0; i < 4000; ++i)
             append(stream, {0xD2, 0x01, 0xFF});
         return compressed_picture(4, stored_block({}),
                                   compressed_block_of_stream(stream, 8, 600, 700));
     },
     1, 0},
    {"pixel block claims 65535 x 65535 units",
     [] {
         return compressed_picture(4, stored_block({}),
                                   compressed_block_of_stream({1, 2}, 8, 0xFFFF, 0xFFFF));
     },
     0, 1},
    {"back-references before the start",
     [] {
         // With stride 0, 0xE6 reaches 65535 + 5 = 65540 bytes back when only the 12 header bytes
         // exist. In the pixel block, 0xD8 reaches 65536 back and 0xE2 65534.
         return compressed_picture(4, compressed_block_of_stream({0xE6, 0xFF, 0xFF, 0xFF}, 0),
                                   compressed_block_of_stream(
                                       {0xD8, 0xFF, 0xE2, 0x10, 0xE3, 0xFF, 0xFF}, 0xFFFF, 20, 20));
     },
     1, 0},
    {"operands past the stream and the file",
     [] {
         // The cut keeps 8 bytes before the blocks, the empty 12-byte palette block, and 20 header
         // bytes plus 2 stream bytes. The file thus ends on 0xE6, whose three operands are
         // missing.
         return cut(compressed_picture(8, stored_block({}),
                                       compressed_block_of_stream({0x41, 0xE6}, 4, 2, 2)),
                    8 + 12 + 22);
     },
     1, 0},
    {"stream length past the file",
     [] {
         // The pixel block starts at 8 + 12 and its stream length lies 16 bytes in; the patch
         // makes it claim 0xFFFFFF bytes.
         return with_bytes(compressed_picture(4, stored_block({}),
                                              compressed_block_of_stream({0x41}, 4, 100, 100)),
                           8 + 12 + 16, {0xFF, 0xFF, 0xFF});
     },
     1, 0},
    {"stored blocks below 12 bytes",
     [] {
         // Sizes 3 and 0 are smaller than the header itself. The byte added at 12 is not the
         // compressed marker, so both blocks count as stored.
         return compressed_picture(4, with_bytes(block_header(3, 0, 0), 12, {0}),
                                   with_bytes(block_header(0, 4, 4), 12, {0}));
     },
     1, 0},
    {"stored block beyond the file",
     [] { return compressed_picture(4, block_header(0xFFFFFF, 0, 0), {}); }, 1, 0},
    {"container cut in its table", [] { return bytes{0x61, 0x72, 0x30, 0, 0x10, 0, 0, 0, 8}; }, 0,
     0},
    {"container offsets past the file",
     [] {
         bytes c = container_of({small_picture(), small_picture()});
         // Offset 8 is the first item's table entry, which becomes 0x7FFFFF. The second entry is
         // untouched and gives the one bitmap.
         return with_bytes(c, 8, {0xFF, 0xFF, 0x7F});
     },
     1, 0},
    {"container whose length entry is 0",
     [] {
         // With one item, the entry at 8 is its offset and the one at 12 is the closing entry.
         return with_bytes(container_of({small_picture()}), 12, {0, 0, 0});
     },
     1, 0},
    {"container of 65535 items that are not pictures",
     [] { return container_pointing(65535, false); }, 0, 0},
    {"container of 65535 items past the file",
     [] { return bytes{0x61, 0x72, 0x30, 0, 0xFF, 0xFF}; }, 0, 0},
    // 4,100 pictures: their names pass from two characters to three and then four.
    {"container of 4100 pictures", [] { return container_pointing(4100, true); }, 4100, 0},
};

TEST(Damaged, ArchivesGiveWellFormedBitmapsOnly) {
    for (const damaged_case &c : damaged_cases) {
        SCOPED_TRACE(c.name);
        // A fresh workspace for each case keeps earlier bitmaps out of the count.
        workspace ws = make_workspace();
        write_file(ws.data + "D.ARC", c.archive());
        run_result r = run_tool(ws, {ws.data + "D.ARC"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, ws.data + "D.ARC\n");
        std::vector<std::string> names = bitmaps_in(ws.bin);
        EXPECT_EQ(names.size(), c.bitmaps);
        for (const std::string &name : names) {
            std::string problem = bitmap_problem(read_file(ws.bin + name));
            if (!problem.empty()) {
                ADD_FAILURE() << name << ": " << problem;
                // One malformed bitmap is enough to fail the case; going on could repeat the
                // message for thousands of files.
                break;
            }
        }
        // Each refusal is one line on the error stream, so a case with no refusals must leave no
        // lines there at all.
        std::size_t notes = static_cast<std::size_t>(std::count(r.err.begin(), r.err.end(), '\n'));
        EXPECT_EQ(notes, c.refused) << r.err;
        if (c.refused > 0) {
            EXPECT_NE(r.err.find("not written"), std::string::npos) << r.err;
        }
    }
}

TEST(Damaged, FuzzerRegressionsRunCleanly) {
    std::vector<fs::path> inputs;
    std::string regressions = test_file(AR2BMP_REGRESSIONS, "regressions");
    // Without the directory the list stays empty and the test passes without running the tool.
    if (fs::exists(regressions))
        for (const fs::directory_entry &e : fs::directory_iterator(regressions))
            if (e.is_regular_file())
                inputs.push_back(e.path());
    // Directory iteration has no specified order; sorting makes runs repeatable.
    std::sort(inputs.begin(), inputs.end());
    for (const fs::path &input : inputs) {
        SCOPED_TRACE(input.filename().string());
        workspace ws = make_workspace();
        // The fuzzer's first byte chooses how it hands the archive over; the rest is the archive.
        bytes archive = read_file(input.string());
        // An empty input has no first byte to drop, so it is written as an empty archive.
        write_file(ws.data + "R.ARC",
                   bytes(archive.begin() + (archive.empty() ? 0 : 1), archive.end()));
        run_result r = run_tool(ws, {ws.data + "R.ARC"});
        // The inputs carry no expected counts, so only the status and the form of whatever bitmaps
        // appear are checked.
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        for (const std::string &name : bitmaps_in(ws.bin))
            EXPECT_EQ(bitmap_problem(read_file(ws.bin + name)), "") << name;
    }
}

} // namespace
