// --html end to end: the index page beside the pictures, the same for any number of workers,
// and never half written or left behind a failed run.
#include "ar2bmp/ar2bmp.h"
#include "tests/e2e.h"

#include <filesystem>
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace fs = std::filesystem;

namespace {

std::string text_of(const std::string &path) {
    bytes b = read_file(path);
    return std::string(b.begin(), b.end());
}

std::size_t count(const std::string &text, const std::string &what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// A path as the page's JSON holds it: a Windows path's backslashes are escaped.
std::string in_json(const std::string &path) {
    std::string out;
    for (char c : path)
        out += c == '\\' ? std::string("\\\\") : std::string(1, c);
    return out;
}

// A palette picture, a raw frame and a refused 16-bit picture (which claims to reach past the
// end).
bytes mixed_archive(std::uint32_t seed) {
    colours15 palette = test_colours(256, seed);
    palette[0] = 0x7FFF;
    bytes indices = test_bytes(2 * 3 * 2, seed + 1, 16);
    indices[0] = 1;
    colours15 frame = test_colours(320 * 224, seed + 2);
    frame[0] = 0x1234;
    return archive_of({picture_of(seed % 2 ? 8 : 4, palette, indices, 3, 2, false, false),
                       raw_frame_record(frame), sixteen_bit_record(640, 481, {})});
}

TEST(Html, PageBesideThePicturesInTheOutputDirectory) {
    workspace ws = make_workspace();
    write_file(ws.data + "M.ARC", mixed_archive(1));
    for (const char *format : {"bmp", "png"}) {
        std::string out = ws.root + "out-" + format;
        run_result r = run_tool(ws, {"--html", "-f", format, "-o", out, ws.data + "M.ARC"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, ws.data + "M.ARC\n");
        std::string page = text_of(out + "/index.html");
        std::string ext = format == std::string("png") ? ".PNG" : ".BMP";
        for (const char *n : {"M00", "M01"}) {
            EXPECT_TRUE(fs::exists(utf8_path(out + "/" + n + ext))) << n;
            EXPECT_EQ(count(page, "\"" + std::string(n) + ext + "\""), 1u) << n;
        }
        EXPECT_EQ(count(page, "\"M02" + ext + "\""), 1u);
        EXPECT_EQ(count(page, "{\"reason\":\"16-bit picture larger than the pixel buffer\"}"), 1u);
    }
    // Without -o, the page goes where the pictures go: beside the program.
    run_result r = run_tool(ws, {"--html", ws.data + "M.ARC"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::exists(utf8_path(ws.bin + "index.html")));
    EXPECT_TRUE(fs::exists(utf8_path(ws.bin + "M01.BMP")));
}

#ifndef _WIN32
// A new page is made as the pictures are, under the umask: it names every archive's path.
TEST(Html, ANewPageTakesTheModeOfEveryNewFile) {
    workspace ws = make_workspace();
    write_file(ws.data + "M.ARC", mixed_archive(1));
    mode_t before = umask(077);
    run_result r = run_tool(ws, {"--html", "-o", ws.root + "out", ws.data + "M.ARC"});
    umask(before);
    EXPECT_EQ(r.status, 0) << r.err;
    auto bits = [](const std::string &path) { return fs::status(path).permissions(); };
    EXPECT_EQ(bits(ws.root + "out/index.html"), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(bits(ws.root + "out/index.html"), bits(ws.root + "out/M00.BMP"));
}
#endif

// Among the archives: two of one base name (the later one's files replace the earlier's,
// which the page says) and one too large to be read.
TEST(Html, ManyWorkersWriteThePageOfOne) {
    workspace ws = make_workspace();
    for (std::uint32_t i = 0; i < 24; ++i)
        write_file(ws.data + "P" + std::to_string(i) + ".ARC", mixed_archive(i));
    write_file(ws.data + "P3.AR2", mixed_archive(99));
    write_file(ws.data + "BIG.ARC", bytes(ar2bmp::archive_capacity + 1, 0));
    std::string pages[2];
    for (int round = 0; round < 2; ++round) {
        std::string out = ws.root + (round == 0 ? "one" : "many");
        run_result r =
            run_tool(ws, {"--html", "-o", out, "-j", round == 0 ? "1" : "8", ws.data + "*.AR?"});
        EXPECT_EQ(r.status, 0) << r.err;
        pages[round] = text_of(out + "/index.html");
    }
    EXPECT_EQ(pages[0], pages[1]);
    EXPECT_EQ(count(pages[0], "<section class=\"archive\""), 26u);
    EXPECT_EQ(count(pages[0], "skipped: larger than 2867200 bytes"), 1u);
    // P3.AR2 comes before P3.ARC: its two written pictures' files are P3.ARC's now.
    EXPECT_EQ(count(pages[0], "{\"replaced\":\"" + in_json(ws.data) + "P3.ARC\"}"), 2u);
}

TEST(Html, NoPageAfterAFailureAndAnEarlierPageStays) {
    workspace ws = make_workspace();
    write_file(ws.data + "A.ARC", mixed_archive(1));
    std::string out = ws.root + "out";
    fs::create_directories(utf8_path(out + "/A01.BMP")); // a picture that cannot be made
    write_file(out + "/index.html", {'o', 'l', 'd'});
    run_result r = run_tool(ws, {"--html", "-o", out, ws.data + "A.ARC"});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("file create error!["), std::string::npos) << r.out;
    EXPECT_EQ(text_of(out + "/index.html"), "old");
    for (const fs::directory_entry &e : fs::directory_iterator(utf8_path(out))) {
        std::string name = utf8_text(e.path().filename());
        EXPECT_TRUE(name == "index.html" || name.find("index") == std::string::npos)
            << "left behind: " << name;
    }
}

TEST(Html, APageThatCannotBeWrittenFailsTheRun) {
    workspace ws = make_workspace();
    write_file(ws.data + "A.ARC", mixed_archive(1));
    std::string out = ws.root + "out";
    fs::create_directories(utf8_path(out + "/index.html/inside")); // a directory in the way
    run_result r = run_tool(ws, {"--html", "-o", out, ws.data + "A.ARC"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, ws.data + "A.ARC\n" + "file write error![" + out +
                         (host.every_argument ? "/" : "\\") + "index.html]\n");
    EXPECT_NE(r.err.find("ar2bmp: the index page was not written: "), std::string::npos) << r.err;
    EXPECT_TRUE(fs::is_directory(utf8_path(out + "/index.html/inside")));
}

TEST(Html, GoesWithExtractionOnly) {
    workspace ws = make_workspace();
    write_file(ws.data + "A.ARC", mixed_archive(1));
    for (const std::vector<std::string> &arguments :
         {std::vector<std::string>{"--html", "--list", ws.data + "A.ARC"},
          std::vector<std::string>{"-l", "--html", "--json", ws.data + "A.ARC"}}) {
        run_result r = run_tool(ws, arguments);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find("option '--html' does not go with '--list'"), std::string::npos)
            << r.err;
    }
    EXPECT_FALSE(fs::exists(utf8_path(ws.bin + "index.html")));
}

} // namespace
