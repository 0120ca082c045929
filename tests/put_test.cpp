// --put: which picture a file goes to, and the command lines that are refused.
#include "driver/put_names.h"
#include "tests/e2e.h"

#include "ar2bmp/ar2bmp.h"

#include <gtest/gtest.h>

namespace {

// Checks how a picture argument of --put becomes a picture number, from the bare file name up to
// the whole command line. The first two tests call number_from_name directly, the third goes
// through read_picture_argument, and the last runs the tool on an archive in a workspace. The
// tests built on rows keep each input beside its expected result and print it on failure. Since
// lower changes ASCII letters only, the locale has no effect on the names compared.
std::string lower(std::string text) {
    for (char &c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

TEST(PutNames, EveryNumberComesBackFromItsName) {
    // The range crosses both places where the number's form gets longer: 575 is ZF and 576 is 240,
    // 65535 is FFFF and 65536 is 10000.
    for (int n = 0; n < 70000; ++n) {
        std::string name = ar2bmp::picture_name("Title", n, n % 2 ? ".BMP" : ".PNG");
        ASSERT_EQ(number_from_name("Title", name), n) << name;
        ASSERT_EQ(number_from_name("TITLE", lower(name)), n) << name;
    }
}

TEST(PutNames, OnlyTheExtractorsNamesAreRead) {
    struct row {
        const char *base, *name;
        int number;
    };
    // Up to 575 a name holds a digit from 0 to Z, then a hexadecimal one: ZF is 35 * 16 + 15 =
    // 575. From 576 on it is plain hexadecimal without leading zeros, so 100 and 23F, both below
    // 576, are refused.
    const row rows[] = {
        {"T", "T00.BMP", 0},
        {"T", "t0a.png", 10},
        {"T", "TG0.BMP", 256},
        {"T", "TZF.PNG", 575},
        {"T", "T240.BMP", 576},
        {"A2", "A240.BMP", 64},
        {"A", "A240.BMP", 576},
        {"T", "T100.BMP", -1},
        {"T", "T23F.BMP", -1},
        {"T", "T0240.BMP", -1},
        {"T", "TZG.BMP", -1},
        {"T", "T0.BMP", -1},
        {"T", "T00.GIF", -1},
        {"T", "U00.BMP", -1},
        {"T", "T00.BMP.BMP", -1},
        {"T", "T-1.BMP", -1},
        {"T", "T .BMP", -1},
        {"T", "T00", -1},
        {"T", "TFFFFFFFFFFFF.BMP", -1},
        {"", "00.BMP", 0},
    };
    for (const row &c : rows)
        EXPECT_EQ(number_from_name(c.base, c.name), c.number) << c.base << " " << c.name;
}

TEST(PutNames, NumberEqualsFileGivesTheNumber) {
    struct row {
        const char *argument;
        bool ok;
        int number;
        const char *path;
    };
    // The first = ends the number, so a later one stays in the path, and leading zeros are allowed
    // here.
    const row rows[] = {
        {"3=x.png", true, 3, "x.png"},
        {"007=dir/a=b.bmp", true, 7, "dir/a=b.bmp"},
        {"dir/T0A.BMP", true, 10, "dir/T0A.BMP"},
        {"./3=T01.PNG", false, -1, ""}, // a path: its name is not a picture's
        {"3=", false, -1, ""},
        {"=T00.BMP", false, -1, ""},
        {"99999999999999=x.png", false, -1, ""},
        {"x.png", false, -1, ""},
    };
    for (const row &c : rows) {
        picture_argument a;
        std::string reason;
        EXPECT_EQ(read_picture_argument("T", c.argument, a, reason), c.ok) << c.argument;
        if (c.ok) {
            EXPECT_EQ(a.number, c.number) << c.argument;
            EXPECT_EQ(a.path, c.path) << c.argument;
        } else {
            // A refused row's number and path are not compared; only a reason must be given.
            EXPECT_FALSE(reason.empty()) << c.argument;
        }
    }
}

TEST(PutCommandLine, BadLinesEndWithStatus2AndChangeNothing) {
    workspace ws = make_workspace();
    bytes archive = sample_archive();
    write_file(ws.data + "T.ARC", archive);
    std::string t = ws.data + "T.ARC";
    std::string picture = ws.data + "T00.BMP";
    write_file(picture, sample_bitmaps()[0]);
    struct row {
        std::vector<std::string> arguments;
        const char *named; // what the first line must name
    };
    // Short options are expected under their long names: -l must be reported as --list.
    const row rows[] = {
        {{"--put"}, "--put"},
        {{"--put", t}, "PICTURE"},
        {{"--put=", picture}, "--put"},
        {{"--dry-run", t}, "--dry-run"},
        {{"--map-colours", t}, "--map-colours"},
        {{"--put", t, "-l", picture}, "--list"},
        {{"--put", t, "-f", "png", picture}, "--format"},
        {{"--put", t, "-j", "2", picture}, "--jobs"},
        {{"--put", t, "--html", picture}, "--html"},
    };
    for (const row &c : rows) {
        run_result r = run_tool(ws, c.arguments);
        EXPECT_EQ(r.status, 2) << c.named;
        EXPECT_EQ(r.out, "") << c.named;
        std::size_t first_end = r.err.find('\n');
        ASSERT_NE(first_end, std::string::npos) << c.named;
        EXPECT_NE(r.err.substr(0, first_end).find(c.named), std::string::npos) << r.err;
        EXPECT_TRUE(read_file(t) == archive) << c.named;
    }
}

} // namespace
