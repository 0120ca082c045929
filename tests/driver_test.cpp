// The program as a user meets it: which archives it finds, what it prints, where its bitmaps
// go, its messages and exit statuses.
#include "tests/e2e.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

colours15 one_pixel(std::uint16_t c) {
    // The braces make a list of one element, c itself; a constructor call with parentheses would
    // take c as a count.
    return {c};
}

// An archive of 16-bit pictures of one pixel each, the given colours.
bytes small_archive(const colours15 &pixels) {
    // Each colour gets a record of its own, so the list's order is the picture numbering: {1, 2}
    // in T.ARC gives T00.BMP and T01.BMP.
    std::vector<bytes> records;
    for (std::uint16_t c : pixels)
        records.push_back(sixteen_bit_record(1, 1, one_pixel(c)));
    return archive_of(records);
}

// Only text closed by a newline counts as a line: "a\nb" gives just "a", and empty text gives no
// lines. A test that must notice an unfinished last line has to compare the whole output instead.
std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    return lines;
}

// D.ARC matches the pattern but is a directory, so it must leave neither a line nor a bitmap. The
// dot in OLD.DATA checks that a directory's name does not cut the base name short.
TEST(Driver, MatchesInByteOrderIgnoringCaseAndSkippingDirectories) {
    workspace ws = make_workspace();
    std::string dir = ws.data + "OLD.DATA/";
    // This also creates OLD.DATA itself, which the files written next need.
    fs::create_directories(dir + "D.ARC");
    for (const char *name : {"b.arc", "A.ARC", "C.AR2", "x.txt"})
        write_file(dir + name, small_archive({0x0001}));
    run_result r = run_tool(ws, {dir + "*.AR?"});
    EXPECT_EQ(r.status, 0);
    std::vector<std::string> lines = lines_of(r.out);
    // Where the host gives matches in no fixed order, sorting here reduces the check to which
    // archives were found.
    if (!host.sorted_matches)
        std::sort(lines.begin(), lines.end());
    // Byte order puts capitals before small letters: 'A' is 0x41, 'C' 0x43 and 'b' 0x62, so b.arc
    // comes last.
    EXPECT_EQ(lines, std::vector<std::string>({dir + "A.ARC", dir + "C.AR2", dir + "b.arc"}));
    // The base name keeps its case while the number and .BMP are added as they are, hence b00.BMP.
    EXPECT_EQ(bitmaps_in(ws.bin), std::vector<std::string>({"A00.BMP", "C00.BMP", "b00.BMP"}));
}

// The paths are taken in the order given and repeats are kept: ?.ARC yields Y.ARC and then Z.ARC a
// second time. NONE* adds nothing and does not fail the run, and x.ar2 finds X.AR2 although it
// holds no wildcard.
TEST(Driver, EveryArgumentIsAnInputPath) {
    workspace ws = make_workspace();
    write_file(ws.data + "Z.ARC", small_archive({1}));
    write_file(ws.data + "Y.ARC", small_archive({2}));
    write_file(ws.data + "X.AR2", small_archive({3}));
    run_result r =
        run_tool(ws, {ws.data + "Z.ARC", ws.data + "?.ARC", ws.data + "NONE*", ws.data + "x.ar2"});
    EXPECT_EQ(r.status, 0);
    // Hosts whose shell leaves patterns to the program take only the first argument.
    std::string all =
        ws.data + "Z.ARC\n" + ws.data + "Y.ARC\n" + ws.data + "Z.ARC\n" + ws.data + "X.AR2\n";
    EXPECT_EQ(r.out, host.every_argument ? all : ws.data + "Z.ARC\n");
    // There, each path left out is said.
    std::string others;
    for (const char *name : {"?.ARC", "NONE*", "x.ar2"})
        others +=
            "ar2bmp: " + ws.data + name + ": skipped: only the first ARCHIVE is read on Windows\n";
    if (!host.every_argument) {
        EXPECT_EQ(r.err, others);
    }
}

// Nothing to extract: a pattern that matches nothing and a directory named as an archive are
// noted and the run succeeds; a name that names no file is a mistake, with the system's
// reason, and ends the run.
TEST(Driver, NothingToDo) {
    workspace ws = make_workspace();
    fs::create_directories(ws.data + "SUB");
    write_file(ws.data + "T.ARC", small_archive({1}));
    struct row {
        const char *name;
        std::vector<std::string> arguments;
        int status;
        std::string err; // how standard error starts
    };
    // 5000 letters exceed the usual limits on names and paths (4096 bytes for a path on Linux), so
    // this checks that such a pattern counts as one without matches, not as an error.
    std::string long_pattern = ws.data + std::string(5000, 'A') + "*";
    // Each err is only a beginning. The rows for missing files stop after the colon because the
    // system's reason differs between hosts, and an empty err accepts whatever is printed.
    const row rows[] = {
        {"no argument", {}, 1, host.usage_hint ? "usage: ar2bmp " : ""},
        {"nothing matches",
         {ws.data + "*.AR2"},
         0,
         "ar2bmp: " + ws.data + "*.AR2: no file matches\n"},
        {"a directory", {ws.data + "SUB"}, 0, "ar2bmp: " + ws.data + "SUB: skipped: a directory\n"},
        {"a missing directory",
         {ws.data + "NOPE/*.ARC"},
         0,
         "ar2bmp: " + ws.data + "NOPE/*.ARC: no file matches\n"},
        {"a very long path", {long_pattern}, 0, "ar2bmp: " + long_pattern + ": no file matches\n"},
        {"a missing file", {ws.data + "NOPE.ARC"}, 1, "ar2bmp: " + ws.data + "NOPE.ARC: "},
        {"a file in a missing directory",
         {ws.data + "NOPE/T.ARC"},
         1,
         "ar2bmp: " + ws.data + "NOPE/T.ARC: "},
    };
    for (const row &c : rows) {
        run_result r = run_tool(ws, c.arguments);
        EXPECT_EQ(r.status, c.status) << c.name;
        EXPECT_EQ(r.out, "") << c.name;
        // Searching backwards from position 0 can match only at the very start, so this is a
        // starts-with test; an empty c.err passes it.
        EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << c.name << ": " << r.err;
        if (!c.err.empty()) {
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.name << ": " << r.err;
        }
    }
    // T.ARC stands on both sides of the missing file. Its name appearing once in the output shows
    // that the run stopped before the third argument.
    if (host.every_argument) {
        // The system's own words; the archives before the mistake are done, none after it.
        run_result r = run_tool(ws, {ws.data + "T.ARC", ws.data + "NOPE.ARC", ws.data + "T.ARC"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, ws.data + "T.ARC\n");
        EXPECT_EQ(r.err, "ar2bmp: " + ws.data + "NOPE.ARC: No such file or directory\n");
        // The archive before the mistake did write its bitmap; without this removal the final
        // check, which is shared by both kinds of host, would fail.
        fs::remove(ws.bin + "T00.BMP");
    }
    EXPECT_TRUE(bitmaps_in(ws.bin).empty());
}

TEST(Driver, BaseNameEndsAtTheFirstDot) {
    workspace ws = make_workspace();
    write_file(ws.data + "MAP.V2.ARC", small_archive({1, 2}));
    write_file(ws.data + "NODOT", small_archive({3}));
    // A bare * is needed here, since a pattern with a dot in it would not reach NODOT.
    run_result r = run_tool(ws, {ws.data + "*"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(bitmaps_in(ws.bin),
              std::vector<std::string>({"MAP00.BMP", "MAP01.BMP", "NODOT00.BMP"}));
}

// Both archives have the base name A and so share A00.BMP, but only A.AR2 has a second picture.
// A01.BMP therefore has the same content whichever archive comes last.
TEST(Driver, SameBaseNameNumbersFromZeroAndOverwrites) {
    workspace ws = make_workspace();
    write_file(ws.data + "A.AR2", small_archive({0x0001, 0x0002}));
    write_file(ws.data + "A.ARC", small_archive({0x0003}));
    // 5000 bytes is far more than a one-pixel bitmap (54 header bytes and a padded row of 4), so
    // any of the old tail left behind would make the comparison below fail.
    write_file(ws.bin + "A00.BMP", bytes(5000, 0xEE)); // an old file of that name is replaced
    run_result r = run_tool(ws, {ws.data + "A.*"});
    std::vector<std::string> lines = lines_of(r.out);
    if (host.sorted_matches) {
        EXPECT_EQ(lines, std::vector<std::string>({ws.data + "A.AR2", ws.data + "A.ARC"}));
    }
    // Fatal on a mismatch, because lines[0] and lines[1] are read below.
    ASSERT_EQ(lines.size(), 2u);
    // Each archive numbers from 00; the one processed later wins the shared names.
    bool arc_last = lines[1] == ws.data + "A.ARC";
    // EXPECT_TRUE on == instead of EXPECT_EQ keeps a failure from printing whole files byte by
    // byte.
    EXPECT_TRUE(read_file(ws.bin + "A00.BMP") == rgb_bitmap(1, 1, one_pixel(arc_last ? 3 : 1)));
    EXPECT_TRUE(read_file(ws.bin + "A01.BMP") == rgb_bitmap(1, 1, one_pixel(0x0002)));
    // The file the run itself wrote and then replaced is said, naming both archives.
    EXPECT_EQ(r.err,
              "ar2bmp: " + lines[1] + ": " +
                  (arc_last ? "1 picture file replaces one " : "2 picture files replace those ") +
                  lines[0] + " wrote (A00.BMP" + (arc_last ? ")\n" : " and more)\n"));
}

TEST(Driver, BitmapsGoToTheProgramsDirectory) {
    workspace ws = make_workspace();
    write_file(ws.data + "T.ARC", small_archive({7}));
    // A directory apart from both bin and data, so that a bitmap found in it can only come from
    // the second run.
    fs::create_directories(ws.root + "cwd");
    run_options in_data;
    in_data.working_dir = ws.data;
    run_result r = run_tool(ws, {"*.ARC"}, in_data);
    // The pattern had no directory, so the archive's name is printed without one.
    EXPECT_EQ(r.out, "T.ARC\n");
    EXPECT_EQ(bitmaps_in(ws.bin), std::vector<std::string>({"T00.BMP"}));
    EXPECT_TRUE(bitmaps_in(ws.data).empty());

    // Started through PATH, argument 0 has no directory: the bitmaps go to the current one.
    run_options through_path;
    through_path.working_dir = ws.root + "cwd";
    through_path.argv0 = "ar2bmp";
    r = run_tool(ws, {ws.data + "T.ARC"}, through_path);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(bitmaps_in(ws.root + "cwd"), std::vector<std::string>({"T00.BMP"}));
}

TEST(Driver, ArchiveThatCannotBeOpenedStopsTheRun) {
    enum way { dangling_link, locked, unreadable };
    for (way w : {dangling_link, locked, unreadable}) {
        // The trace shows the way as a number: 0 for the dangling link, 1 for locked, 2 for
        // unreadable.
        SCOPED_TRACE(w);
        // Root opens files whatever their permissions say, so the unreadable way would not fail
        // for it.
        if ((w == dangling_link && !host.symlinks) ||
            (w == unreadable && (!host.permissions || host.is_root)))
            continue;
        workspace ws = make_workspace();
        // B.ARC sorts after A.ARC and is a good archive; it serves the last run below, where it
        // must not be started.
        write_file(ws.data + "B.ARC", small_archive({1}));
        if (w == dangling_link) {
            fs::create_symlink(ws.data + "gone", ws.data + "A.ARC"); // listed, but opening fails
        } else {
            write_file(ws.data + "A.ARC", small_archive({2}));
            if (w == unreadable) {
                fs::permissions(ws.data + "A.ARC", fs::perms::all, fs::perm_options::remove);
            } else if (!lock_file(ws.data + "A.ARC")) {
                // Hosts without links must lock, or no way of failing an open is tried.
                EXPECT_TRUE(host.symlinks) << "cannot lock the archive";
                continue;
            }
        }
        run_result r = run_tool(ws, {ws.data + "A.ARC"});
        // Called for every way, also for those that locked nothing.
        unlock_file();
        EXPECT_EQ(r.status, 1);
        // The archive's name is printed before the open is tried, so it precedes the error line
        // even for an archive that never opens.
        EXPECT_EQ(r.out, ws.data + "A.ARC\nfile open error![" + ws.data + "A.ARC]\n");
        // The system's reason follows on standard error.
        EXPECT_EQ(r.err.rfind("ar2bmp: " + ws.data + "A.ARC: ", 0), 0u) << r.err;
        // "ar2bmp: " (8), "A.ARC" (5), ": " (2) and the newline add up to 16 characters besides
        // the directory, so a longer text holds at least one character of a reason.
        EXPECT_GT(r.err.size(), ws.data.size() + 16) << r.err;
        EXPECT_TRUE(bitmaps_in(ws.bin).empty());
        if (host.every_argument) {
            // Later archives are not started (on one worker, none of them is begun).
            r = run_tool(ws, {"-j", "1", ws.data + "*.ARC"});
            EXPECT_EQ(r.out, ws.data + "A.ARC\nfile open error![" + ws.data + "A.ARC]\n");
            EXPECT_TRUE(bitmaps_in(ws.bin).empty());
        }
    }
}

TEST(Driver, ReadThatComesUpShortStopsTheRun) {
    // sysfs files report a size of 4096 bytes and then read fewer.
    std::string path;
    // The last candidate that exists is the one used.
    for (const char *candidate :
         {"/sys/kernel/profiling", "/sys/kernel/mm/transparent_hugepage/enabled"})
        if (fs::exists(candidate))
            path = candidate;
    if (path.empty())
        GTEST_SKIP() << "no sysfs file that reads short";
    workspace ws = make_workspace();
    run_result r = run_tool(ws, {path});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, path + "\nfile read error![" + path + "]\n");
}

TEST(Driver, BitmapThatCannotBeCreatedStopsTheRun) {
    struct kind {
        const char *name;
        bytes second_picture;
        const char *message;
    };
    colours15 palette(256, 0x1234);
    // Each kind of bitmap has its own message, and the whole output is compared, so the wording
    // counts to the letter. The %s is filled in by the test below.
    const kind kinds[] = {
        {"24-bit", sixteen_bit_record(1, 1, one_pixel(5)), "file create error![%s]\n"},
        {"indexed",
         compressed_picture(4, stored_block(palette_bytes(palette)), stored_block({1, 2}, 1, 1)),
         "file create errror.[%s]\n"},
    };
    enum way { directory_in_the_way, program_dir_missing, program_dir_read_only };
    for (const kind &k : kinds) {
        for (way w : {directory_in_the_way, program_dir_missing, program_dir_read_only}) {
            SCOPED_TRACE(std::string(k.name) + " " + std::to_string(w));
            if (w == program_dir_read_only && (!host.permissions || host.is_root))
                continue; // root writes into read-only directories
            // The first picture is always 24-bit and the second is the kind under test, so T01.BMP
            // is the bitmap whose message is of interest. U.ARC is there to show that no later
            // archive is started.
            workspace ws = make_workspace();
            write_file(ws.data + "T.ARC",
                       archive_of({sixteen_bit_record(1, 1, one_pixel(4)), k.second_picture}));
            write_file(ws.data + "U.ARC", small_archive({6}));
            run_options options;
            std::string bitmaps = ws.bin;
            if (w == directory_in_the_way) {
                // Only the second name is blocked, so T00.BMP can still be written.
                fs::create_directories(ws.bin + "T01.BMP");
            } else if (w == program_dir_missing) {
                // The bitmaps follow the directory in argument 0, so naming one that was never
                // created makes the first bitmap fail.
                bitmaps = ws.root + "missing/";
                options.argv0 = bitmaps + "ar2bmp";
            } else {
                // Only the right to write is taken away; the directory can still be listed for the
                // checks.
                fs::permissions(ws.bin, fs::perms::owner_write, fs::perm_options::remove);
            }
            // With no directory to write in, the first bitmap fails already: a 24-bit one.
            bool first_fails = w != directory_in_the_way;
            std::string expected = first_fails ? "file create error![%s]\n" : k.message;
            std::string name = bitmaps + (first_fails ? "T00.BMP" : "T01.BMP");
            expected.replace(expected.find("%s"), 2, name);
            run_result r = run_tool(ws, {"-j", "1", ws.data + "*.ARC"}, options);
            // Given back before the checks, as entries in the directory cannot be deleted without
            // it.
            fs::permissions(ws.bin, fs::perms::owner_all, fs::perm_options::add);
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.out, ws.data + "T.ARC\n" + expected);
            EXPECT_EQ(r.err.rfind("ar2bmp: " + name + ": ", 0), 0u) << r.err; // and why
            EXPECT_GT(r.err.size(), name.size() + 12) << r.err;
            if (w == directory_in_the_way) {
                // The blocking directory is itself named T01.BMP and so appears in the list; only
                // T00.BMP is a bitmap the program wrote.
                EXPECT_EQ(bitmaps_in(ws.bin), std::vector<std::string>({"T00.BMP", "T01.BMP"}));
                EXPECT_TRUE(read_file(ws.bin + "T00.BMP") == rgb_bitmap(1, 1, one_pixel(4)));
            } else {
                EXPECT_TRUE(bitmaps_in(ws.bin).empty());
            }
        }
    }
}

TEST(Driver, FailedWriteRemovesTheBitmapAndStopsTheRun) {
    if (!host.file_size_limit)
        GTEST_SKIP() << "no file size limit on this host";
    workspace ws = make_workspace();
    colours15 frame = test_colours(320 * 224, 9);
    frame[0] = 0x5555;
    write_file(ws.data + "T.ARC",
               archive_of({sixteen_bit_record(1, 1, one_pixel(4)), raw_frame_record(frame)}));
    write_file(ws.data + "U.ARC", small_archive({6}));
    run_options limited;
    // The size is 320 * 224 pixels of 3 bytes plus 54 header bytes. The one-pixel bitmap before it
    // needs 58 bytes and fits, so the failure falls on T01.BMP.
    limited.file_size_limit = 100000; // the frame's 215,094 bytes do not fit
    run_result r = run_tool(ws, {"-j", "1", ws.data + "*.ARC"}, limited);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, ws.data + "T.ARC\nfile write error![" + ws.bin + "T01.BMP]\n");
    // EFBIG is the error for writing past the file size limit; strerror gives this host's wording
    // of it.
    EXPECT_EQ(r.err, "ar2bmp: " + ws.bin + "T01.BMP: " + std::strerror(EFBIG) + "\n");
    // The partly written T01.BMP is gone, while the bitmap finished before it stays.
    EXPECT_EQ(bitmaps_in(ws.bin), std::vector<std::string>({"T00.BMP"}));
}

TEST(Driver, NothingOfOneArchiveReachesAnother) {
    // The first archive fills every buffer with its own bytes; the second has records that
    // run past its end and blocks that produce less than their pictures need.
    colours15 bright(320 * 224, 0x7FFF);
    bright[0] = 0x5555;
    colours15 palette(256, 0x7FFF);
    // Two index bytes for each unit of width, one per pixel: 80,000 bytes make a picture of 400 by
    // 200, much larger than the one in the second archive.
    bytes big_pixels(2 * 200 * 200, 0xAA);
    bytes first = archive_of(
        {raw_frame_record(bright), compressed_picture(4, stored_block(palette_bytes(palette)),
                                                      stored_block(big_pixels, 200, 200))});
    // Three bytes for a whole palette: 0x01 and 0x02 make the colour 0x0201, low byte first, and
    // 0x03 is left without its high byte.
    bytes short_palette = compressed_block({0x01, 0x02, 0x03}, 4);
    // Two bytes for a picture of 60 by 20 pixels, which needs 2 * 30 * 20 = 1200.
    bytes short_pixels = compressed_block_of_stream({0x11, 0x22}, 4, 30, 20);
    bytes second = archive_of({compressed_picture(4, short_palette, short_pixels)});
    second.resize(second.size() + 100, 0x33); // a raw frame of 100 bytes, the rest past the end

    // B.ARC is extracted once alone and once in a run with A.ARC; bytes left over from A.ARC would
    // make the two results differ.
    workspace alone = make_workspace("alone");
    write_file(alone.data + "B.ARC", second);
    // Data that ends early is not an error: the run succeeds and the pictures are still written.
    EXPECT_EQ(run_tool(alone, {alone.data + "B.ARC"}).status, 0);

    workspace after = make_workspace("after");
    write_file(after.data + "A.ARC", first);
    write_file(after.data + "B.ARC", second);
    run_result both = run_tool(after, {after.data + "?.ARC"});
    EXPECT_EQ(both.status, 0);
    if (host.sorted_matches) {
        EXPECT_EQ(both.out, after.data + "A.ARC\n" + after.data + "B.ARC\n");
    }

    ASSERT_EQ(bitmaps_in(alone.bin), std::vector<std::string>({"B00.BMP", "B01.BMP"}));
    for (const char *name : {"B00.BMP", "B01.BMP"})
        EXPECT_TRUE(read_file(alone.bin + name) == read_file(after.bin + name)) << name;

    // Equal results could still be wrong in the same way, so the content is checked too: whatever
    // the short data does not supply must come out as zero.
    colours15 short_palette_colours = {0x0201, 0x0003};
    bytes indices(2 * 30 * 20, 0);
    indices[0] = 0x11;
    indices[1] = 0x22;
    EXPECT_TRUE(read_file(alone.bin + "B00.BMP") ==
                indexed_bitmap(60, 20, 256, short_palette_colours, indices));
    colours15 frame(320 * 224, 0);
    // 100 bytes of 0x33 are 50 pixels of two bytes, each 0x3333; the rest of the frame stays 0.
    for (std::size_t i = 0; i < 50; ++i)
        frame[i] = 0x3333;
    EXPECT_TRUE(read_file(alone.bin + "B01.BMP") == rgb_bitmap(320, 224, frame));
}

TEST(Driver, OutOfMemory) {
    if (!host.preload || std::string(AR2BMP_PRELOAD).empty())
        GTEST_SKIP() << "no allocation shim on this host";
    workspace ws = make_workspace();
    write_file(ws.data + "T.ARC", small_archive({1}));
    run_options no_memory;
    no_memory.preload = test_file(AR2BMP_PRELOAD, "libno_big_malloc.so");
    run_result r = run_tool(ws, {ws.data + "T.ARC"}, no_memory);
    EXPECT_EQ(r.status, 1);
    // The message is the whole output: unlike a failed open, no archive name comes before it.
    EXPECT_EQ(r.out, "\xE3\x83\xA1\xE3\x83\xA2\xE3\x83\xAA\xE3\x81\x8C\xE8\xB6\xB3\xE3\x82\x8A"
                     "\xE3\x81\xBE\xE3\x81\x9B\xE3\x82\x93\xE3\x80\x82\n"); // in UTF-8
    EXPECT_TRUE(bitmaps_in(ws.bin).empty());
}

TEST(Driver, ShippedSampleIsTheFixturesAndExtractsExactly) {
    bytes shipped = read_file(test_file(AR2BMP_SAMPLES "/SAMPLE.ARC", "SAMPLE.ARC"));
    // The bitmaps expected below are made for the fixture's archive, so they apply to the shipped
    // file only while the two are identical.
    EXPECT_TRUE(shipped == sample_archive()) << "regenerate it with make_sample";
    workspace ws = make_workspace();
    write_file(ws.data + "SAMPLE.ARC", shipped);
    run_result r = run_tool(ws, {ws.data + "SAMPLE.ARC"});
    EXPECT_EQ(r.status, 0);
    std::vector<bytes> expected = sample_bitmaps();
    // Comparing the counts first also catches a bitmap too many, which the loop would not look at.
    ASSERT_EQ(bitmaps_in(ws.bin).size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        // The fixed 0 before the index makes a two-digit number for indices 0 to 9: 4 gives
        // SAMPLE04.BMP.
        std::string name = "SAMPLE0" + std::to_string(i) + ".BMP";
        EXPECT_TRUE(read_file(ws.bin + name) == expected[i]) << name;
    }
}

} // namespace
