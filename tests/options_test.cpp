// The command line: help, version, bad options, the output directory, PNG output, listings.
#include "tests/e2e.h"

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

// One 16-bit picture of 2 x 1, one refused (3 * 640 * 481 bytes would not fit), one of 0 x 0
// (no PNG can hold it) and a 16-colour compressed picture of 8 x 2.
bytes listed_archive() {
    colours15 palette = test_colours(256, 1);
    palette[0] = 0x7FFF;
    // Eight bytes of two 4-bit pixels each are the 16 pixels of an 8 x 2 picture; the width of 2
    // given to picture_of counts groups of four pixels.
    bytes indices = test_bytes(2 * 2 * 2, 2, 16);
    bytes archive =
        archive_of({sixteen_bit_record(2, 1, {0x001F, 0x7C00}), sixteen_bit_record(640, 481, {})});
    // The claim ends at 2048 + 615700 = 617748, and the next multiple of 2048 is 618496, or
    // 0x97000. The zeros fill the archive up to there, so that the two records appended next stand
    // at 0x97000 and 0x97800, the offsets the listing tests expect.
    archive.resize(0x97000, 0); // the refused record at 0x800 claims 20 + 2 * 640 * 481 bytes
    append(archive, archive_of({sixteen_bit_record(0, 0, {}),
                                picture_of(8, palette, indices, 2, 2, false, false)}));
    return archive;
}

// Escapes backslashes and quotes only, which is enough for the paths used here: a Windows path
// C:\a becomes C:\\a. Control characters would pass through unescaped.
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
        // A readable archive is given along with the option, so the check for bitmaps at the end
        // shows that help leaves it alone.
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
        // The version is joined to its neighbours by literal concatenation, so the macro has to be
        // a string literal.
        EXPECT_EQ(r.out, "ar2bmp " AR2BMP_VERSION "\n");
    }
    EXPECT_TRUE(bitmaps_in(ws.bin).empty());
}

TEST(Options, BadCommandLinesEndWithStatus2AndDoNothing) {
    workspace ws = make_workspace();
    write_file(ws.data + "T.ARC", listed_archive());
    const std::string archive = ws.data + "T.ARC";
    struct row {
        std::vector<std::string> arguments;
        std::string first_line; // after "ar2bmp: "
    };
    // A message names an option by its full name where one is known, so "--out" is reported as
    // "--output", but an ambiguous "--j" stays as typed. In a group, what follows an option that
    // takes a value is the value: "-jo2" gives "o2" to -j and never reaches -o. The rows for a
    // missing argument have no archive after the option, since it would be taken as the value.
    const row rows[] = {
        {{"--nope", archive}, "unrecognized option '--nope'"},
        {{"--nope=3", archive}, "unrecognized option '--nope=3'"},
        {{"-x", archive}, "unrecognized option '-x'"},
        {{"-lx", archive}, "unrecognized option '-x'"},
        {{"-j", "0", archive}, "invalid argument '0' for '--jobs' (a number from 1 to 4096)"},
        {{"-j4097", archive}, "invalid argument '4097' for '--jobs' (a number from 1 to 4096)"},
        {{"-j", "many", archive}, "invalid argument 'many' for '--jobs' (a number from 1 to 4096)"},
        {{"-jo2", archive}, "invalid argument 'o2' for '--jobs' (a number from 1 to 4096)"},
        {{"--jobs=-1", archive}, "invalid argument '-1' for '--jobs' (a number from 1 to 4096)"},
        {{"--format", "gif", archive}, "invalid argument 'gif' for '--format' (bmp or png)"},
        {{"-f"}, "option '-f' requires an argument"},
        {{"-lj"}, "option '-j' requires an argument"},
        {{"-o"}, "option '-o' requires an argument"},
        {{"--output"}, "option '--output' requires an argument"},
        {{"--out"}, "option '--output' requires an argument"},
        {{"--output="}, "invalid argument '' for '--output' (a directory name)"},
        {{"--list=yes", archive}, "option '--list' doesn't allow an argument"},
        {{"--j", "2", archive}, "option '--j' is ambiguous; possibilities: '--json' '--jobs'"},
        {{"--json", archive}, "option '--json' needs '--list'"},
        {{"--serve"}, "option '--serve' needs at least one ARCHIVE"},
        {{"--serve", "-l", archive}, "option '--list' does not go with '--serve'"},
        {{"--serve", "-o", "x", archive}, "option '--output' does not go with '--serve'"},
        {{"--serve", "--put", archive, archive}, "option '--put' does not go with '--serve'"},
        {{"--port", "80", archive}, "option '--port' needs '--serve'"},
        {{"--open", archive}, "option '--open' needs '--serve'"},
        {{"--serve", "--port", "65536", archive},
         "invalid argument '65536' for '--port' (a port number from 0 to 65535)"},
    };
    for (const row &c : rows) {
        run_result r = run_tool(ws, c.arguments);
        EXPECT_EQ(r.status, 2) << c.first_line;
        EXPECT_EQ(r.out, "") << c.first_line;
        // The first line is compared whole, so extra words in a message fail the row too.
        std::size_t first_end = r.err.find('\n');
        ASSERT_NE(first_end, std::string::npos) << c.first_line;
        EXPECT_EQ(r.err.substr(0, first_end), "ar2bmp: " + c.first_line);
        // The search starts at the line's end, and the usage must follow directly on the second
        // line.
        EXPECT_EQ(r.err.find("usage: ar2bmp", first_end), first_end + 1) << r.err;
    }
    EXPECT_TRUE(bitmaps_in(ws.bin).empty());
}

#ifdef _WIN32
// The Windows build has no HTTP server library: --serve says so and does nothing.
TEST(Options, ServeIsNotAvailableOnWindows) {
    workspace ws = make_workspace();
    write_file(ws.data + "T.ARC", listed_archive());
    run_result r = run_tool(ws, {"--serve", ws.data + "T.ARC"});
    // The status is 1, not the 2 of a bad command line: the options are well formed, but the build
    // cannot carry them out.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "ar2bmp: --serve is not available: the Windows build has no studio yet\n");
}
#endif

// Every spelling getopt_long takes: grouped and joined short options, long ones with "=" or a
// separate value, unambiguous prefixes.
TEST(Options, EverySpellingOfAnOptionIsTaken) {
    workspace ws = make_workspace();
    const std::string archive = ws.data + "T.ARC";
    write_file(archive, listed_archive());
    // Some rows ask for two workers and the last for none in particular; all must print the same
    // bytes as the plain "--list", so the number of workers does not show in a listing.
    const std::vector<std::string> listings[] = {
        {"-l", "-j", "2"},      {"-lj", "2"},          {"-lj2"},     {"-l", "-j2"}, {"-j2", "-l"},
        {"--list", "--jobs=2"}, {"--li", "--jo", "2"}, {"-l", "--"},
    };
    run_result expected = run_tool(ws, {"--list", archive});
    // Every row is compared with this output, so the test stops here if the reference run failed.
    ASSERT_EQ(expected.status, 0) << expected.err;
    for (const std::vector<std::string> &arguments : listings) {
        std::vector<std::string> with_archive = arguments;
        with_archive.push_back(archive);
        run_result r = run_tool(ws, with_archive);
        EXPECT_EQ(r.status, 0) << arguments[0] << r.err;
        EXPECT_EQ(r.out, expected.out) << arguments[0];
    }
    EXPECT_TRUE(bitmaps_in(ws.bin).empty());

    const std::string out = ws.root + "out";
    // The value of the format is taken in either case: "PNG" works like "png".
    const std::vector<std::string> writes[] = {
        {"-fpng", "-o" + out},
        {"-f", "png", "-o", out},
        {"--format=png", "--output=" + out},
        {"--form", "PNG", "--out", out},
        {"-j", "3", "-fpng", "-o", out},
        {"-j3", "-o", out, "-f", "bmp", "-f", "png"}, // the last one counts
    };
    for (const std::vector<std::string> &arguments : writes) {
        // Files left by the spelling before could otherwise pass for the output of this one.
        fs::remove_all(out);
        std::vector<std::string> with_archive = arguments;
        with_archive.push_back(archive);
        run_result r = run_tool(ws, with_archive);
        EXPECT_EQ(r.status, 0) << arguments[0] << r.err;
        std::vector<std::string> names;
        for (const fs::directory_entry &e : fs::directory_iterator(out))
            names.push_back(e.path().filename().string());
        // A directory is iterated in no particular order.
        std::sort(names.begin(), names.end());
        // The names keep the pictures' numbers in the archive, with gaps for the refused T01 and
        // for T02, whose size of 0 x 0 a PNG cannot have.
        EXPECT_EQ(names, std::vector<std::string>({"T00.PNG", "T03.PNG"})) << arguments[0];
    }
}

// Options stand anywhere, as GNU programs take them; with POSIXLY_CORRECT the first input
// ends them, and "-l" after it is an input.
TEST(Options, OptionsStandBeforeAndAfterTheInputs) {
    workspace ws = make_workspace();
    write_file(ws.data + "T.ARC", archive_of({sixteen_bit_record(1, 1, {0x1234})}));
    // An archive whose name is an option: "-l" can be opened when it is taken as an input, and its
    // picture shows which way it was read.
    write_file(ws.data + "-l", archive_of({sixteen_bit_record(1, 1, {0x4321})}));
    run_options in_data;
    // The program runs in the data directory so that the inputs can be bare names; a path in front
    // of "-l" would stop it from looking like an option.
    in_data.working_dir = ws.data;
    run_result r = run_tool(ws, {"T.ARC", "-o", ws.root + "out", "-f", "png"}, in_data);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "T.ARC\n");
    EXPECT_TRUE(fs::exists(ws.root + "out/T00.PNG"));
    EXPECT_TRUE(bitmaps_in(ws.bin).empty());

    r = run_tool(ws, {"T.ARC", "-l"}, in_data);
    EXPECT_EQ(r.status, 0) << r.err;
    // The file named "-l" does not appear: the argument was read as the option, even after an
    // input. The picture of 16-bit pixels is listed with the 24 bits of the bitmap it would
    // become.
    EXPECT_EQ(r.out, "T.ARC\n  T00.BMP  16-bit         1 x 1     24 bits  offset 0 (0x0)\n");

    // The same arguments as in the run before, so only the variable can make the difference.
    in_data.environment = {{"POSIXLY_CORRECT", "1"}};
    r = run_tool(ws, {"T.ARC", "-l"}, in_data);
    EXPECT_EQ(r.status, 0) << r.err;
    if (host.every_argument) {
        EXPECT_EQ(r.out, "T.ARC\n-l\n");
        // The runs before left this directory empty, one writing to "out" and one only listing, so
        // both bitmaps come from this run.
        EXPECT_EQ(bitmaps_in(ws.bin), std::vector<std::string>({"-l00.BMP", "T00.BMP"}));
    } else {
        EXPECT_EQ(r.out, "T.ARC\n"); // Windows takes the first input only
    }
}

TEST(Options, DoubleDashEndsTheOptions) {
    workspace ws = make_workspace();
    write_file(ws.data + "-T.ARC", archive_of({sixteen_bit_record(1, 1, {0x1234})}));
    run_options in_data;
    in_data.working_dir = ws.data;
    // "-T.ARC" starts like a group of short options; after the double dash it is an input, and the
    // "-j 2" before it still counts as an option.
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
        // Removing the upper directory makes each round create both levels again.
        fs::remove_all(ws.root + "made");
        run_result r = run_tool(ws, {option, out, ws.data + "T.ARC"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, ws.data + "T.ARC\n");
        // A bitmap of 0 x 0 is written, so T02 is here though it is missing among the PNG files;
        // T01 is refused in either format.
        EXPECT_EQ(bitmaps_in(out), std::vector<std::string>({"T00.BMP", "T02.BMP", "T03.BMP"}));
        // The two colours each fill one channel, at opposite ends of the 15-bit value, so
        // exchanged pixels or channels would change the bytes.
        EXPECT_TRUE(read_file(out + "/T00.BMP") == rgb_bitmap(2, 1, {0x001F, 0x7C00}));
        EXPECT_TRUE(bitmaps_in(ws.bin).empty());
    }
}

TEST(Options, OutputDirectoryThatCannotBeMadeStopsBeforeAnything) {
    workspace ws = make_workspace();
    write_file(ws.data + "T.ARC", listed_archive());
    // A plain file stands where a parent directory is needed. Unlike a lack of permission, this
    // stops any user.
    write_file(ws.root + "file", {1, 2, 3});
    run_result r = run_tool(ws, {"-o", ws.root + "file/sub", ws.data + "T.ARC"});
    EXPECT_EQ(r.status, 1);
    // Not even the archive's name is printed, so the run ended before it turned to the archive.
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(ws.root + "file/sub"), std::string::npos) << r.err;
    // One line says it all: the failure is reported once and no usage text follows.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_TRUE(bitmaps_in(ws.bin).empty());
}

TEST(Options, PngFilesAreNamedLikeTheBitmaps) {
    workspace ws = make_workspace();
    write_file(ws.data + "T.ARC", listed_archive());
    run_result r = run_tool(ws, {"-f", "png", ws.data + "T.ARC"});
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> names;
    // Only the PNG files are collected, since this directory also holds the program itself.
    for (const fs::directory_entry &e : fs::directory_iterator(ws.bin))
        if (e.path().extension() == ".PNG")
            names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, std::vector<std::string>({"T00.PNG", "T03.PNG"}));
    bytes png = read_file(ws.bin + "T00.PNG");
    // The first eight bytes are copied next, which needs a file at least that long.
    ASSERT_GE(png.size(), 8u);
    EXPECT_EQ(bytes(png.begin(), png.begin() + 8),
              bytes({0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}));
    std::string note = "ar2bmp: " + ws.data + "T.ARC: picture at offset ";
    // Pictures that are not written are told on standard error, in archive order, and leave the
    // status at 0. The two reasons differ in kind: the first holds for any format, the second for
    // PNG only.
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
    // The refused picture keeps its number and its line, with the reason at the end. T02 has no
    // such note because the listing is for bitmaps here, which may be 0 x 0.
    EXPECT_EQ(r.out, ws.data +
                         "T.ARC\n"
                         "  T00.BMP  16-bit         2 x 1     24 bits  offset 0 (0x0)\n"
                         "  T01.BMP  16-bit       640 x 481   24 bits  offset 2048 (0x800)  not "
                         "written: 16-bit picture larger than the pixel buffer\n"
                         "  T02.BMP  16-bit         0 x 0     24 bits  offset 618496 (0x97000)\n"
                         "  T03.BMP  compressed     8 x 2      4 bits  offset 620544 (0x97800)\n");
    // In a listing the reason stands in the picture's own line and is not repeated on standard
    // error.
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(bitmaps_in(ws.bin).empty());

    r = run_tool(ws, {"--list", "--json", "--format", "png", ws.data + "T.ARC"});
    EXPECT_EQ(r.status, 0) << r.err;
    // Each line is an object of its own and repeats the archive's path, so it can be read without
    // the lines around it.
    std::string archive = "{\"archive\": \"" + json_text(ws.data + "T.ARC") + "\", ";
    // Choosing PNG changes the listing in two ways: the names end in .PNG, and T02 turns to
    // "written": false with its own reason. Of these records, only the compressed one has "used"
    // and "room".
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
                  // The compressed record uses 588 bytes (its header and two blocks) and has
                  // the room up to the next sector.
                  "\"number\": 3, \"name\": \"T03.PNG\", \"kind\": \"compressed\", \"offset\": "
                  "620544, \"width\": 8, \"height\": 2, \"bits\": 4, \"used\": 588, \"room\": "
                  "2048, \"written\": true}\n");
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
    // Two rules meet here: the stray byte 0xFF becomes the replacement character EF BF BD, and the
    // quote after it gets a backslash so that it does not end the JSON string.
    EXPECT_NE(r.out.find("\"archive\": \"" + ws.data + "Q\xEF\xBF\xBD\\\".ARC\""),
              std::string::npos)
        << r.out;
}

} // namespace

namespace {

// A listing's standard output holds the listing alone: an archive that cannot be opened is
// said on standard error, with the system's reason, also in the JSON form.
TEST(Options, ListingsHoldTheListingAlone) {
    workspace ws = make_workspace();
    write_file(ws.data + "A.ARC", archive_of({sixteen_bit_record(1, 1, {0x1234})}));
    if (host.symlinks)
        fs::create_symlink(ws.data + "gone", ws.data + "B.ARC"); // listed, opening fails
    else
        write_file(ws.data + "B.ARC", archive_of({sixteen_bit_record(1, 1, {0x1234})}));
    // Where links cannot be made, an existing file is locked instead. The lock has to last through
    // both rounds below.
    if (!host.symlinks && !lock_file(ws.data + "B.ARC"))
        GTEST_SKIP() << "no way to make an archive that cannot be opened";
    for (const char *form : {"--json", "-l"}) {
        SCOPED_TRACE(form);
        // Hosts that take one input only list the archive that cannot be opened.
        std::vector<std::string> arguments = {"-l", "-j", "1", ws.data + "B.ARC"};
        // The good archive goes in front of the bad one, as the expected output has them in that
        // order.
        if (host.every_argument)
            arguments.insert(arguments.end() - 1, ws.data + "A.ARC");
        // The option comes after the inputs, which is allowed as long as POSIXLY_CORRECT is not
        // set.
        if (std::string(form) == "--json")
            arguments.push_back("--json");
        run_result r = run_tool(ws, arguments);
        // One archive that fails to open sets the status, even when the other was listed in full.
        EXPECT_EQ(r.status, 1);
        // The text form prints an archive's path before its pictures, so B.ARC has a line although
        // it cannot be opened. The JSON form has lines for pictures only and says nothing of it,
        // which leaves the output empty on hosts that take one input.
        std::string a_line =
            !host.every_argument ? (std::string(form) == "--json" ? "" : ws.data + "B.ARC\n")
            : std::string(form) == "--json"
                ? "{\"archive\": \"" + json_text(ws.data) +
                      "A.ARC\", \"number\": 0, \"name\": "
                      "\"A00.BMP\", \"kind\": \"16-bit\", \"offset\": 0, \"width\": 1, "
                      "\"height\": 1, \"bits\": 24, \"written\": true}\n"
                : ws.data + "A.ARC\n  A00.BMP  16-bit         1 x 1     24 bits  offset 0 (0x0)\n" +
                      ws.data + "B.ARC\n";
        EXPECT_EQ(r.out, a_line);
        // The expected text stops where the system's reason begins, as its wording differs between
        // systems.
        std::string failure =
            "file open error![" + ws.data + "B.ARC]\nar2bmp: " + ws.data + "B.ARC: ";
        EXPECT_EQ(r.err.rfind(failure, 0), 0u) << r.err;
        // Exactly two lines: the error itself and the one with the reason, with nothing about
        // A.ARC.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 2) << r.err;
    }
    // The checks in the loop are EXPECTs, which do not leave the test, so the lock is released
    // even after a failed one.
    unlock_file();
}

} // namespace
