// The command line: help, version, bad options, the output directory, PNG output, listings.
#include "tests/e2e.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

// One 16-bit picture of 2 x 1, one refused (3 * 640 * 481 bytes would not fit), one of 0 x 0
// (no PNG can hold it) and a 16-colour compressed picture of 8 x 2.
bytes listed_archive() {
    colours15 palette = test_colours(256, 1);
    palette[0] = 0x7FFF;
    bytes indices = test_bytes(2 * 2 * 2, 2, 16);
    bytes archive =
        archive_of({sixteen_bit_record(2, 1, {0x001F, 0x7C00}), sixteen_bit_record(640, 481, {})});
    archive.resize(0x97000, 0); // the refused record at 0x800 claims 20 + 2 * 640 * 481 bytes
    append(archive, archive_of({sixteen_bit_record(0, 0, {}),
                                picture_of(8, palette, indices, 2, 2, false, false)}));
    return archive;
}

std::string json_text(const std::string &text) {
    std::string out;
    for (char c : text) {
        if (c == '\\' || c == '"')
            out += '\\';
        out += c;
    }
    return out;
}

TEST(Options, HelpAndVersionPrintAndDoNothingElse) {
    workspace ws = make_workspace();
    write_file(ws.data + "T.ARC", listed_archive());
    for (const char *option : {"-h", "--help"}) {
        run_result r = run_tool(ws, {option, ws.data + "T.ARC"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out.rfind("usage: ar2bmp [OPTION]... [--] ARCHIVE...", 0), 0u) << r.out;
        for (const char *listed : {"--output", "--format", "--list", "--json", "--jobs", "--help",
                                   "--version", "-o,", "-f,", "-l,", "-j,", "-h,", "-V,"})
            EXPECT_NE(r.out.find(listed), std::string::npos) << listed;
        EXPECT_EQ(r.err, "");
    }
    if (!host.every_argument) {
        // Windows asks for help with "/?" too.
        run_result r = run_tool(ws, {"/?"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out.rfind("usage: ar2bmp [OPTION]... [--] ARCHIVE...", 0), 0u) << r.out;
    }
    for (const char *option : {"-V", "--version"}) {
        run_result r = run_tool(ws, {option});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "ar2bmp " AR2BMP_VERSION "\n");
    }
    EXPECT_TRUE(bitmaps_in(ws.bin).empty());
}

TEST(Options, BadCommandLinesEndWithStatus2AndDoNothing) {
    workspace ws = make_workspace();
    write_file(ws.data + "T.ARC", listed_archive());
    struct row {
        std::vector<std::string> arguments;
        const char *named; // what the first line must name
    };
    const row rows[] = {
        {{"--nope", ws.data + "T.ARC"}, "--nope"},
        {{"-x", ws.data + "T.ARC"}, "-x"},
        {{"-j", "0", ws.data + "T.ARC"}, "jobs"},
        {{"-j", "many", ws.data + "T.ARC"}, "many"},
        {{"--format", "gif", ws.data + "T.ARC"}, "gif"},
        {{"-f"}, "format"},
        {{"-o"}, "output"},
        {{"--output="}, "output"},
        {{"--json", ws.data + "T.ARC"}, "--json"},
    };
    for (const row &c : rows) {
        run_result r = run_tool(ws, c.arguments);
        EXPECT_EQ(r.status, 2) << c.named;
        EXPECT_EQ(r.out, "") << c.named;
        std::size_t first_end = r.err.find('\n');
        ASSERT_NE(first_end, std::string::npos) << c.named;
        EXPECT_NE(r.err.substr(0, first_end).find(c.named), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("usage: ar2bmp", first_end), first_end + 1) << r.err;
    }
    EXPECT_TRUE(bitmaps_in(ws.bin).empty());
}

TEST(Options, DoubleDashEndsTheOptions) {
    workspace ws = make_workspace();
    write_file(ws.data + "-T.ARC", archive_of({sixteen_bit_record(1, 1, {0x1234})}));
    run_options in_data;
    in_data.working_dir = ws.data;
    run_result r = run_tool(ws, {"-j", "2", "--", "-T.ARC"}, in_data);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "-T.ARC\n");
    EXPECT_EQ(bitmaps_in(ws.bin), std::vector<std::string>({"-T00.BMP"}));
}

TEST(Options, OutputDirectoryIsMadeWithItsParents) {
    workspace ws = make_workspace();
    write_file(ws.data + "T.ARC", listed_archive());
    std::string out = ws.root + "made/deeper";
    for (const char *option : {"-o", "--output"}) {
        fs::remove_all(ws.root + "made");
        run_result r = run_tool(ws, {option, out, ws.data + "T.ARC"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, ws.data + "T.ARC\n");
        EXPECT_EQ(bitmaps_in(out), std::vector<std::string>({"T00.BMP", "T02.BMP", "T03.BMP"}));
        EXPECT_TRUE(read_file(out + "/T00.BMP") == rgb_bitmap(2, 1, {0x001F, 0x7C00}));
        EXPECT_TRUE(bitmaps_in(ws.bin).empty());
    }
}

TEST(Options, OutputDirectoryThatCannotBeMadeStopsBeforeAnything) {
    workspace ws = make_workspace();
    write_file(ws.data + "T.ARC", listed_archive());
    write_file(ws.root + "file", {1, 2, 3});
    run_result r = run_tool(ws, {"-o", ws.root + "file/sub", ws.data + "T.ARC"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(ws.root + "file/sub"), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_TRUE(bitmaps_in(ws.bin).empty());
}

TEST(Options, PngFilesAreNamedLikeTheBitmaps) {
    workspace ws = make_workspace();
    write_file(ws.data + "T.ARC", listed_archive());
    run_result r = run_tool(ws, {"-f", "png", ws.data + "T.ARC"});
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> names;
    for (const fs::directory_entry &e : fs::directory_iterator(ws.bin))
        if (e.path().extension() == ".PNG")
            names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, std::vector<std::string>({"T00.PNG", "T03.PNG"}));
    bytes png = read_file(ws.bin + "T00.PNG");
    ASSERT_GE(png.size(), 8u);
    EXPECT_EQ(bytes(png.begin(), png.begin() + 8),
              bytes({0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}));
    std::string note = "ar2bmp: " + ws.data + "T.ARC: picture at offset ";
    EXPECT_EQ(r.err, note +
                         "2048 (0x800) not written: 16-bit picture larger than the pixel "
                         "buffer\n" +
                         note +
                         "618496 (0x97000) not written: a PNG cannot have a width or "
                         "height of 0\n");
}

TEST(Options, ListingNamesEveryPictureAndWritesNothing) {
    workspace ws = make_workspace();
    write_file(ws.data + "T.ARC", listed_archive());
    run_result r = run_tool(ws, {"-l", ws.data + "T.ARC"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, ws.data +
                         "T.ARC\n"
                         "  T00.BMP  16-bit         2 x 1     24 bits  offset 0 (0x0)\n"
                         "  T01.BMP  16-bit       640 x 481   24 bits  offset 2048 (0x800)  not "
                         "written: 16-bit picture larger than the pixel buffer\n"
                         "  T02.BMP  16-bit         0 x 0     24 bits  offset 618496 (0x97000)\n"
                         "  T03.BMP  compressed     8 x 2      4 bits  offset 620544 (0x97800)\n");
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(bitmaps_in(ws.bin).empty());

    r = run_tool(ws, {"--list", "--json", "--format", "png", ws.data + "T.ARC"});
    EXPECT_EQ(r.status, 0) << r.err;
    std::string archive = "{\"archive\": \"" + json_text(ws.data + "T.ARC") + "\", ";
    EXPECT_EQ(r.out,
              archive +
                  "\"number\": 0, \"name\": \"T00.PNG\", \"kind\": \"16-bit\", \"offset\": "
                  "0, \"width\": 2, \"height\": 1, \"bits\": 24, \"written\": true}\n" +
                  archive +
                  "\"number\": 1, \"name\": \"T01.PNG\", \"kind\": \"16-bit\", \"offset\": "
                  "2048, \"width\": 640, \"height\": 481, \"bits\": 24, \"written\": false, "
                  "\"reason\": \"16-bit picture larger than the pixel buffer\"}\n" +
                  archive +
                  "\"number\": 2, \"name\": \"T02.PNG\", \"kind\": \"16-bit\", \"offset\": "
                  "618496, \"width\": 0, \"height\": 0, \"bits\": 24, \"written\": false, "
                  "\"reason\": \"a PNG cannot have a width or height of 0\"}\n" +
                  archive +
                  "\"number\": 3, \"name\": \"T03.PNG\", \"kind\": \"compressed\", \"offset\": "
                  "620544, \"width\": 8, \"height\": 2, \"bits\": 4, \"written\": true}\n");
    EXPECT_TRUE(bitmaps_in(ws.bin).empty());
}

TEST(Options, JsonLinesStayValidForNamesThatAreNotUtf8) {
    if (!host.every_argument)
        GTEST_SKIP() << "Windows names are UTF-16, always valid UTF-8 here";
    workspace ws = make_workspace();
    // A byte that is not UTF-8 and a quote ("\\" would separate directories here).
    std::string name = "Q\xFF\".ARC";
    write_file(ws.data + name, archive_of({sixteen_bit_record(1, 1, {0x1234})}));
    run_result r = run_tool(ws, {"--list", "--json", ws.data + name});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\"archive\": \"" + ws.data + "Q\xEF\xBF\xBD\\\".ARC\""),
              std::string::npos)
        << r.out;
}

} // namespace
