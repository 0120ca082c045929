// Names outside the system code page: a Japanese folder and archive name, by path and by
// pattern, and a Japanese output folder. On Windows this takes the wide API all the way; the
// path line is printed in the system code page when standard output is a file.
#include "tests/e2e.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

const std::string folder = "\xE7\xB5\xB5";                  // 絵
const std::string archive = "\xE7\x94\xBB\xE5\x83\x8F.ARC"; // 画像.ARC
const std::string bitmap = "\xE7\x94\xBB\xE5\x83\x8F"
                           "00.BMP";                   // 画像00.BMP
const std::string output = "\xE5\x87\xBA\xE5\x8A\x9B"; // 出力

TEST(Unicode, JapaneseNamesByPathAndByPattern) {
    workspace ws = make_workspace();
    const std::string sep(1, fs::path::preferred_separator);
    fs::create_directories(utf8_path(ws.data + folder));
    colours15 pixels = {0x001F, 0x03E0, 0x7C00};
    write_file(ws.data + folder + sep + archive, archive_of({sixteen_bit_record(3, 1, pixels)}));
    for (const std::string &input :
         {ws.data + folder + sep + archive, ws.data + folder + sep + "*.arc"}) {
        fs::remove(utf8_path(ws.bin + bitmap));
        run_result r = run_tool(ws, {input});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, as_redirected_output(ws.data + folder + sep + archive + "\n"));
        ASSERT_EQ(bitmaps_in(ws.bin), std::vector<std::string>({bitmap}));
        EXPECT_TRUE(read_file(ws.bin + bitmap) == rgb_bitmap(3, 1, pixels));
    }
    run_result r = run_tool(ws, {"-o", ws.root + output, ws.data + folder + sep + archive});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(bitmaps_in(ws.root + output), std::vector<std::string>({bitmap}));
}

} // namespace
