// --put as a user meets it: the program run on archives the tests assemble, with picture
// files the library's own writers make (or edited by hand), and the new archive read back by
// the extractor. The sample archive holds every record kind: a container with two picture
// items and one that is not a picture, a stand-alone compressed picture, a 16-bit picture and
// a raw frame.
#include "tests/e2e.h"

#include "ar2bmp/ar2bmp.h"
#include "driver/host.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace fs = std::filesystem;

namespace {

using pictures = std::vector<ar2bmp::owned_picture>;

// A sink that appends each delivered picture to a vector the caller owns. It holds a reference, so
// the vector must outlive the sink. Storing owned_picture values lets pictures_of return them
// after the extractor is gone.
class keep_all final : public ar2bmp::picture_sink {
  public:
    explicit keep_all(pictures &out) : out_(out) {}
    // The result is true in every case, so the sink itself never asks for an early stop and a test
    // sees all the pictures the extractor delivers.
    bool deliver(const ar2bmp::picture &p) override {
        out_.emplace_back(p);
        return true;
    }

  private:
    pictures &out_;
};

// Extracts in process with the library, not with the program under test, and returns the pictures
// in delivery order. The tests use the index in this vector as the picture number.
pictures pictures_of(const bytes &archive) {
    pictures out;
    ar2bmp::extractor ex;
    keep_all sink(out);
    // EXPECT, as gtest's ASSERT macros do not compile in a function that returns a value. After a
    // failure the pictures delivered so far are still returned, which is why several callers check
    // the size before they index.
    EXPECT_EQ(ex.extract(archive, sink), ar2bmp::status::ok);
    return out;
}

// Encodes a picture into memory as PNG or BMP through the library's encoder. An encoder failure
// marks the test as failed, but whatever reached the sink is still returned.
bytes file_of(const ar2bmp::owned_picture &p, bool png) {
    bytes out;
    ar2bmp::encoder encoder;
    ar2bmp::memory_sink sink(out);
    ar2bmp::status s = png ? encoder.write_png(p.view(), sink) : encoder.write_bmp(p.view(), sink);
    EXPECT_EQ(s, ar2bmp::status::ok);
    return out;
}

// Reads pixel i of a picture stored as two bytes per pixel, low byte first. The index counts
// pixels, not bytes: for i = 1 the bytes are pixels[2] and pixels[3], and 0x34 followed by 0x12
// gives 0x1234.
std::uint16_t colour_at(const ar2bmp::owned_picture &p, std::size_t i) {
    return static_cast<std::uint16_t>(p.pixels[2 * i] | p.pixels[2 * i + 1] << 8);
}

// The inverse of colour_at, with the same byte order: 0x1234 is stored as 0x34, 0x12. The pixel
// vector must already reach that far, as nothing here grows it.
void set_colour(ar2bmp::owned_picture &p, std::size_t i, std::uint16_t c) {
    p.pixels[2 * i] = static_cast<std::uint8_t>(c);
    p.pixels[2 * i + 1] = static_cast<std::uint8_t>(c >> 8);
}

// An edit that shows and still compresses: a band of other colours across the middle rows of
// a 15-bit picture; the top left quarter of a palette picture in index 1, and index 1 given a
// new colour. Bit 15 of each colour stays as stored, as a file cannot carry it.
ar2bmp::owned_picture edited(ar2bmp::owned_picture p) {
    // Here bits == 24 goes with pixels of two bytes, which is why this branch works through
    // colour_at and set_colour and leaves the palette alone.
    if (p.bits == 24) {
        // Whole rows, from height / 3 up to and including 2 * height / 3, both rounded down. For 6
        // x 5 that is rows 1 to 3, pixels 6 to 23. The + 1 keeps the band from being empty in a
        // picture one row high.
        for (std::size_t i = p.width * (p.height / 3); i < p.width * (2 * p.height / 3 + 1); ++i) {
            std::uint16_t c = colour_at(p, i);
            // The mask flips the low four bits of all three 5-bit channels, so no pixel in the
            // band keeps its colour: 0x8000 becomes 0xBDEF, with bit 15 untouched. Equal colours
            // stay equal to each other, so runs in the picture survive and it still compresses.
            set_colour(p, i, static_cast<std::uint16_t>((c & 0x8000) | ((c ^ 0x3DEF) & 0x7FFF)));
        }
        return p;
    }
    // The loops below count bytes, not pixels. At 8 bits a byte is one index, so 0x01 is written;
    // otherwise a byte packs two 4-bit indices, and 0x11 sets both of them to 1.
    std::size_t row = p.view().row_bytes();
    for (std::size_t y = 0; y < p.height / 2; ++y)
        for (std::size_t x = 0; x < row / 2; ++x)
            p.pixels[y * row + x] = p.bits == 8 ? 0x01 : 0x11;
    // The XOR inverts the highest and lowest 5-bit channels and leaves the middle one, so the
    // entry surely changes: 0x0000 becomes 0x7C1F. The palette must have at least two entries.
    std::uint16_t c = p.palette[1];
    p.palette[1] = static_cast<std::uint16_t>((c & 0x8000) | ((c ^ 0x7C1F) & 0x7FFF));
    return p;
}

// EXPECT throughout, so one run reports every field that differs. The offset is compared too: an
// edited picture carries the offset it had before the put, so a put that moved a record would show
// up here.
void expect_same_picture(const ar2bmp::owned_picture &got, const ar2bmp::owned_picture &want,
                         const std::string &what) {
    EXPECT_EQ(got.number, want.number) << what;
    EXPECT_EQ(got.kind, want.kind) << what;
    EXPECT_EQ(got.offset, want.offset) << what;
    EXPECT_EQ(got.width, want.width) << what;
    EXPECT_EQ(got.height, want.height) << what;
    EXPECT_EQ(got.bits, want.bits) << what;
    // Compared inside EXPECT_TRUE so that a mismatch prints this short text and not the contents
    // of both buffers.
    EXPECT_TRUE(got.pixels == want.pixels) << what << ": pixels differ";
    EXPECT_TRUE(got.palette == want.palette) << what << ": palette differs";
}

// The bytes of the record that holds picture n: from its record's start (the container's for
// an item; the test archives have their containers first) to the next record's start.
std::pair<std::size_t, std::size_t> record_span(const pictures &all, int n, std::size_t size) {
    // The 0 stands for a container at the start of the archive, which has no picture of its own to
    // give its offset. Items are left out below, as their offsets lie inside the container and
    // would cut its span short.
    std::vector<std::size_t> starts = {0};
    for (const ar2bmp::owned_picture &p : all)
        if (p.kind != ar2bmp::picture_kind::container_item)
            starts.push_back(p.offset);
    // The binary search below needs sorted starts.
    std::sort(starts.begin(), starts.end());
    std::size_t offset = all[static_cast<std::size_t>(n)].offset;
    // The first start beyond the offset; the one before it begins the record. With starts 0, 100
    // and 300, an item at 20 gives 0 to 100, and a picture at 100 gives 100 to 300, since
    // upper_bound passes over an equal start. The leading 0 means there is a start before next for
    // any offset. The last record ends at the archive's size.
    auto next = std::upper_bound(starts.begin(), starts.end(), offset);
    return {*(next - 1), next == starts.end() ? size : *next};
}

// The new archive has the old one's size and bytes, except inside the record of picture n.
void expect_only_record_changed(const bytes &old_archive, const bytes &new_archive, int n) {
    // The loop indexes both archives by one counter, so their sizes must agree first. A failed
    // ASSERT leaves this helper alone; the calling test goes on.
    ASSERT_EQ(new_archive.size(), old_archive.size());
    // The span is taken from the old archive, so a new one that moved its records cannot widen the
    // range in which changes are allowed. The end is exclusive.
    auto [start, end] = record_span(pictures_of(old_archive), n, old_archive.size());
    for (std::size_t i = 0; i < old_archive.size(); ++i)
        if (i < start || i >= end) {
            // ASSERT stops at the first stray byte; with EXPECT a shifted archive would print a
            // message for nearly every byte.
            ASSERT_EQ(new_archive[i], old_archive[i]) << "byte " << i << ", picture " << n;
        }
}

// Lists one directory without descending into it; a subdirectory would appear as a name. Comparing
// the whole list is how the tests notice a leftover lock file or new archive. A directory that
// does not exist makes the iterator throw.
std::vector<std::string> names_in(const std::string &dir) {
    std::vector<std::string> names;
    for (const fs::directory_entry &e : fs::directory_iterator(utf8_path(dir)))
        names.push_back(utf8_text(e.path().filename()));
    // Directory iteration has no defined order. Sorted by bytes, "T.ARC" comes before "T00.PNG",
    // as '.' is below '0'; the expected lists in the tests are written in that order.
    std::sort(names.begin(), names.end());
    return names;
}

// Every file a put was given, in the workspace's data directory beside T.ARC.
std::string put_file(const workspace &ws, const std::string &name, const bytes &content) {
    // The returned path is both the argument for the program and the text its messages are
    // expected to quote.
    write_file(ws.data + name, content);
    return ws.data + name;
}

// The start of a picture's line: the argument, the picture, its kind and offset.
std::string head(const std::string &argument, const ar2bmp::owned_picture &p) {
    // Room enough for a 64-bit offset: at most 20 decimal digits, 16 hexadecimal ones and 5
    // characters around them, with the final null. An offset of 80 reads "80 (0x50)".
    char offset[64];
    std::snprintf(offset, sizeof offset, "%zu (0x%zX)", p.offset, p.offset);
    return argument + "  picture " + std::to_string(p.number) + ", " + ar2bmp::kind_name(p.kind) +
           " at offset " + offset + ": ";
}

// A full round trip through the program: extract all pictures to files, put those files back and
// expect the archive byte for byte. It then repeats the put with a pattern in place of the five
// names.
TEST(Put, UneditedFilesGiveTheSameArchive) {
    for (const char *format : {"bmp", "png"}) {
        workspace ws = make_workspace(format);
        bytes archive = sample_archive();
        write_file(ws.data + "T.ARC", archive);
        std::string out = ws.root + "out";
        run_result r = run_tool(ws, {"-f", format, "-o", out, ws.data + "T.ARC"});
        ASSERT_EQ(r.status, 0) << r.err;
        std::vector<std::string> arguments = {"--put", ws.data + "T.ARC"};
        // names_in sorts, so the files follow in picture order and arguments[i + 2] below is the
        // file of picture i.
        for (const std::string &name : names_in(out))
            arguments.push_back(out + "/" + name);
        // --put, the archive and five picture files. ASSERT, because the loop below indexes up to
        // arguments[6].
        ASSERT_EQ(arguments.size(), 7u);
        r = run_tool(ws, arguments);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 5) << r.out;
        for (std::size_t i = 0; i < 5; ++i)
            EXPECT_NE(r.out.find(arguments[i + 2] + "  picture " + std::to_string(i) + ", "),
                      std::string::npos)
                << r.out;
        // An unedited picture must keep its stored bytes. Compressing it again could give a
        // different stream for the same pixels, and the comparison with the original archive would
        // then fail.
        EXPECT_EQ(r.out.find("re-encoded"), std::string::npos) << r.out;
        EXPECT_TRUE(read_file(ws.data + "T.ARC") == archive) << format;
        // A pattern stands for the files it matches, on every host, letter case ignored.
        run_result pattern = run_tool(ws, {"--put", ws.data + "T.ARC", out + "/t0?.*"});
        // Lower-case t0 has to match the upper-case file names, and the output must equal that of
        // the first put, so a matched file is reported under the same path as one named in full.
        EXPECT_EQ(pattern.status, 0) << pattern.err;
        EXPECT_EQ(pattern.out, r.out);
        EXPECT_EQ(names_in(ws.data), std::vector<std::string>({"T.ARC"}));
    }
}

// Runs all five pictures of the sample in both file formats, one edit per archive. Each round
// checks the bytes outside the edited record and then all five decoded pictures.
TEST(Put, AnEditedPictureOfEveryKindComesBackAsEdited) {
    bytes archive = sample_archive();
    pictures before = pictures_of(archive);
    ASSERT_EQ(before.size(), 5u);
    for (bool png : {false, true}) {
        for (int n = 0; n < 5; ++n) {
            std::string what = std::to_string(n) + (png ? " as PNG" : " as BMP");
            workspace ws = make_workspace(std::to_string(n) + (png ? "png" : "bmp"));
            write_file(ws.data + "T.ARC", archive);
            ar2bmp::owned_picture edit = edited(before[static_cast<std::size_t>(n)]);
            // The name is built from the archive's base name and the picture number, so the put
            // can tell from the file name alone which picture is meant.
            std::string name = ar2bmp::picture_name("T", n, png ? ".PNG" : ".BMP");
            std::string file = put_file(ws, name, file_of(edit, png));
            // Into another directory, made as it is missing: ARCHIVE stays as it is.
            std::string out = ws.root + "new/dir";
            run_result r = run_tool(ws, {"--put", ws.data + "T.ARC", "-o", out, file});
            ASSERT_EQ(r.status, 0) << what << r.err;
            // rfind with position 0 looks at the start of the string only, so this says that the
            // output begins with the picture's line.
            EXPECT_EQ(r.out.rfind(file + "  picture " + std::to_string(n) + ", ", 0), 0u) << r.out;
            EXPECT_TRUE(read_file(ws.data + "T.ARC") == archive) << what;
            EXPECT_EQ(names_in(out), std::vector<std::string>({"T.ARC"})) << what;
            bytes written = read_file(out + "/T.ARC");
            expect_only_record_changed(archive, written, n);
            pictures after = pictures_of(written);
            ASSERT_EQ(after.size(), before.size()) << what;
            // Picture n must equal the edit and the others what they were. This catches damage
            // that the byte check permits: the items of a container share one record, so a put of
            // one item could spoil another within the allowed span.
            for (std::size_t i = 0; i < after.size(); ++i)
                expect_same_picture(after[i], static_cast<int>(i) == n ? edit : before[i],
                                    what + ", picture " + std::to_string(i));
        }
    }
}

TEST(Put, ColoursAreCutToFifteenBitsWithANote) {
    workspace ws = make_workspace();
    bytes archive = sample_archive();
    write_file(ws.data + "T.ARC", archive);
    ar2bmp::owned_picture edit = edited(pictures_of(archive)[3]); // the 6 x 5 16-bit picture
    // A 24-bit bitmap whose channels have low bits the archive cannot hold.
    bytes bitmap = file_of(edit, false);
    // Six pixels of three bytes make 18, and the next multiple of 4 is 20.
    const std::size_t row = 6 * 3 + 2; // padded to 4 bytes
    // The pixel data starts at 54, after the 14-byte file header and the 40-byte info header. The
    // added value runs from 1 to 7 and so touches just the low three bits of a channel, below the
    // five that are kept. The two padding bytes of a row are left alone.
    for (std::size_t y = 0; y < 5; ++y)
        for (std::size_t x = 0; x < 6 * 3; ++x)
            bitmap[54 + y * row + x] |= static_cast<std::uint8_t>((x + y) % 7 + 1);
    std::string file = put_file(ws, "t03.bmp", bitmap);
    run_result r = run_tool(ws, {"--put", ws.data + "T.ARC", file});
    ASSERT_EQ(r.status, 0) << r.err;
    // The count is of pixels, not channels: 6 x 5 gives 30 although all three channels of a pixel
    // were changed. The status is still 0, as the loss is a note and not an error.
    EXPECT_EQ(r.err, "ar2bmp: " + file +
                         ": note: 30 pixels lost the low bits of a colour channel (5 bits are "
                         "kept)\n");
    bytes written = read_file(ws.data + "T.ARC");
    expect_only_record_changed(archive, written, 3);
    // Compared with the edit as it was before the low bits were added. This holds only if the bits
    // are cut: a channel of 0x0F must give 1, where rounding to the nearest would give 2.
    expect_same_picture(pictures_of(written)[3], edit, "the cut picture");

    // One pixel: the note in the singular.
    bitmap = file_of(edit, false);
    // Changes one channel of the first stored pixel, so the count is 1.
    bitmap[54] |= 0x01;
    // The name one.bmp says nothing about a picture number, so the number goes in front. The
    // variable now holds the whole argument, because the message quotes it with its "3=".
    file = "3=" + put_file(ws, "one.bmp", bitmap);
    r = run_tool(ws, {"--put", ws.data + "T.ARC", "--dry-run", file});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "ar2bmp: " + file +
                         ": note: 1 pixel lost the low bits of a colour channel (5 bits are "
                         "kept)\n");
}

// Picture i of 580 holds the colour i in its single pixel, so a file put into the wrong place
// shows at once, both at the place it should have gone to and at the one it hit.
TEST(Put, NumberEqualsFileAndNamesFromNumber576On) {
    workspace ws = make_workspace();
    std::vector<bytes> records;
    for (unsigned i = 0; i < 580; ++i)
        records.push_back(sixteen_bit_record(1, 1, {static_cast<std::uint16_t>(i)}));
    bytes archive = archive_of(records);
    write_file(ws.data + "Ab.ARC", archive);
    // Builds a 1 x 1 picture with the colour stored low byte first, as colour_at reads it.
    auto one_pixel = [](std::uint16_t c) {
        ar2bmp::owned_picture p;
        p.width = p.height = 1;
        p.pixels = {static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(c >> 8)};
        return p;
    };
    // These two names lie on either side of a change in the numbering: "zf" gives 35 * 16 + 15 =
    // 575, and "240" read as hexadecimal gives 576. The mixed letter case checks that "aB" and
    // "ab" both match Ab.ARC.
    std::string a = put_file(ws, "aB240.png", file_of(one_pixel(0x1111), true)); // 576
    std::string b = put_file(ws, "abzf.BMP", file_of(one_pixel(0x2222), false)); // 575
    std::string c = put_file(ws, "any name.png", file_of(one_pixel(0x3333), true));
    run_result r = run_tool(ws, {"--put", ws.data + "Ab.ARC", a, b, "579=" + c});
    ASSERT_EQ(r.status, 0) << r.err;
    pictures after = pictures_of(read_file(ws.data + "Ab.ARC"));
    ASSERT_EQ(after.size(), 580u);
    for (int n = 0; n < 580; ++n) {
        // The new colours start at 0x1111 = 4369, well above 579, so none can be mistaken for the
        // untouched colour of another picture.
        std::uint16_t want = n == 576   ? 0x1111
                             : n == 575 ? 0x2222
                             : n == 579 ? 0x3333
                                        : static_cast<std::uint16_t>(n);
        ASSERT_EQ(colour_at(after[static_cast<std::size_t>(n)], 0), want) << n;
    }
    // Lines in number order.
    EXPECT_LT(r.out.find(b + "  picture 575"), r.out.find(a + "  picture 576")) << r.out;
    // A file given with a number is reported by its whole argument, "579=" included.
    EXPECT_NE(r.out.find("579=" + c + "  picture 579"), std::string::npos) << r.out;
}

// Uses three outcomes in one run: a re-encoded item, an unchanged picture and an overwritten raw
// frame. The files are given as pictures 4, 0 and 3, while the lines must come as 0, 3 and 4.
TEST(Put, DryRunTellsAndWritesNothing) {
    workspace ws = make_workspace();
    bytes archive = sample_archive();
    write_file(ws.data + "T.ARC", archive);
    pictures before = pictures_of(archive);
    std::string raw = put_file(ws, "T04.PNG", file_of(edited(before[4]), true));
    std::string item = put_file(ws, "T00.BMP", file_of(edited(before[0]), false));
    std::string same = put_file(ws, "T03.PNG", file_of(before[3], true));
    std::string out = ws.root + "out";
    run_result r =
        run_tool(ws, {"--put", ws.data + "T.ARC", "-o", out, "--dry-run", raw, item, same});
    EXPECT_EQ(r.status, 0) << r.err;
    // The raw frame takes two bytes per pixel, 320 * 224 * 2 = 143360, so what it needs and what
    // its place has are the same number.
    std::string raw_bytes = std::to_string(320 * 224 * 2);
    // The compressed size of the edited item is not fixed by this test, so the first line is
    // compared up to "needs " and everything after its line end exactly.
    std::string lines = head(item, before[0]) + "re-encoded, needs ";
    std::size_t end = r.out.find('\n');
    ASSERT_NE(end, std::string::npos) << r.out;
    EXPECT_EQ(r.out.substr(0, lines.size()), lines) << r.out;
    EXPECT_EQ(r.out.substr(end + 1), head(same, before[3]) +
                                         "unchanged, needs 80 bytes, its place has 80\n" +
                                         head(raw, before[4]) + "overwritten, needs " + raw_bytes +
                                         " bytes, its place has " + raw_bytes + "\n");
    EXPECT_TRUE(read_file(ws.data + "T.ARC") == archive);
    // The output directory must not be made in a dry run, although -o names one that is missing.
    EXPECT_FALSE(fs::exists(utf8_path(out)));
    EXPECT_EQ(names_in(ws.data),
              std::vector<std::string>({"T.ARC", "T00.BMP", "T03.PNG", "T04.PNG"}));
}

// Every failing case goes with a good picture: nothing at all is written, and the message names
// the file that failed.
TEST(Put, AnyPictureThatCannotGoInMeansNothingIsWritten) {
    bytes archive = sample_archive();
    pictures before = pictures_of(archive);
    ar2bmp::owned_picture short_one = before[3]; // 6 x 5
    // The height and the pixel vector are cut together, so the picture is consistent in itself and
    // fails for its size alone.
    short_one.height = 4;
    short_one.pixels.resize(6 * 4 * 2);
    ar2bmp::owned_picture noise = before[0]; // random indices do not compress: no room
    noise.pixels = test_bytes(noise.pixels.size(), 7);
    bytes png = file_of(edited(before[3]), true);
    // A valid picture for the rows where the number or the name is at fault and the content must
    // not be.
    ar2bmp::owned_picture dot;
    dot.width = dot.height = 1;
    dot.pixels = {0x34, 0x12};
    struct row {
        const char *what;
        std::string argument; // "" for the file's own path
        std::string file;
        bytes content;    // empty: the file is not made
        const char *told; // what the message says besides the argument
    };
    // One fault per row. The damaged PNG is the first 60 bytes of a good one. An empty content
    // means the file is not created, which serves both the missing file and the pattern without a
    // match.
    const row rows[] = {
        {"wrong size", "", "T03.BMP", file_of(short_one, false), "6 x 4"},
        {"does not fit", "", "T00.PNG", file_of(noise, true),
         " too many (header 8, palette block "},
        {"damaged", "", "T03.PNG", bytes(png.begin(), png.begin() + 60), ""},
        {"not a picture", "", "T02.BMP", {'B', 'M', 'x'}, ""},
        {"unknown number", "9=", "dot.png", file_of(dot, true), "picture 9"},
        {"missing file", "", "T01.PNG", {}, "cannot open"},
        {"name of another archive", "", "U01.PNG", file_of(dot, true), "not named like"},
        {"a pattern that matches nothing", "", "Q*.PNG", {}, "no file matches"},
    };
    for (const row &c : rows) {
        workspace ws = make_workspace(c.file);
        write_file(ws.data + "T.ARC", archive);
        // Picture 4 could go in by itself. A program that wrote each picture as soon as it was
        // ready would change the archive before it met the bad file, and the comparison below
        // would fail.
        std::string good = put_file(ws, "T04.BMP", file_of(edited(before[4]), false));
        if (!c.content.empty())
            put_file(ws, c.file, c.content);
        std::string argument = c.argument + ws.data + c.file;
        // Taken before the run, as the set of files differs from row to row; the same list must be
        // found afterwards.
        std::vector<std::string> files = names_in(ws.data);
        run_result r = run_tool(ws, {"--put", ws.data + "T.ARC", good, argument});
        EXPECT_EQ(r.status, 1) << c.what;
        EXPECT_EQ(r.out, "") << c.what;
        std::string named = "ar2bmp: " + (c.argument.empty() ? argument : ws.data + c.file);
        // The row with a number expects the message to begin with the whole argument, "9="
        // included, and not with the path alone.
        if (c.argument == "9=")
            named = "ar2bmp: " + argument;
        EXPECT_EQ(r.err.rfind(named + ": ", 0), 0u) << c.what << ": " << r.err;
        // An empty told is found in any text, so for those rows the check of the message rests on
        // its start and on the single line.
        EXPECT_NE(r.err.find(c.told), std::string::npos) << c.what << ": " << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.what << ": " << r.err;
        EXPECT_TRUE(read_file(ws.data + "T.ARC") == archive) << c.what;
        EXPECT_EQ(names_in(ws.data), files) << c.what;
        // A dry run gives the same messages (and tells of the picture that would go in).
        run_result dry = run_tool(ws, {"--put", ws.data + "T.ARC", "--dry-run", good, argument});
        // A dry run that meets a picture which cannot go in must fail like the real put, so its
        // status can be relied on to tell whether the put would be refused.
        EXPECT_EQ(dry.status, 1) << c.what;
        EXPECT_EQ(dry.err, r.err) << c.what;
    }
}

// The writes that fail: the archive stays as it was and no new file is left behind.
TEST(Put, AFailedWriteLeavesTheArchiveAndNoNewFile) {
    bytes archive = sample_archive();
    pictures before = pictures_of(archive);
    // One way to make the write fail. A row with runs false is reported as skipped; a limit of -1
    // is used where the size is not what fails. The permissions apply to the archive's directory
    // and to the archive itself.
    struct row {
        const char *what;
        bool runs;
        long long file_size_limit;
        fs::perms directory, target;
        bool into_a_file; // -o names a directory below a file
    };
    // Root is not bound by permission bits, so as root those writes would succeed and the rows
    // would fail for the wrong reason.
    const bool ordinary_user = host.permissions && !host.is_root;
    // The execute bit keeps the directory searchable: the archive in it can still be opened and
    // read, and what fails is making or renaming files there.
    const fs::perms all = fs::perms::all, read_only = fs::perms::owner_read | fs::perms::owner_exec;
    const row rows[] = {
        {"a file size limit (a full disk)", host.file_size_limit,
         static_cast<long long>(archive.size() / 2), all, all, false},
        {"a directory that cannot be written", ordinary_user, -1, read_only, all, false},
        // On Windows the read-only attribute, which binds every user.
        {"an archive that cannot be written", ordinary_user || !host.every_argument, -1, all,
         fs::perms::owner_read, false},
        {"an output directory that cannot be made", true, -1, all, all, true},
    };
    for (const row &c : rows) {
        if (!c.runs) {
            std::printf("skipped: %s (the host cannot make it happen)\n", c.what);
            continue;
        }
        // c refers to an element of rows, so the pointer difference is its index, 0 to 3, and each
        // row gets a workspace name of its own.
        workspace ws = make_workspace(std::to_string(&c - rows));
        // The archive gets a directory to itself, so the narrowed permissions do not touch the
        // picture file, and the list of names at the end is just "T.ARC".
        std::string dir = ws.data + "in/";
        fs::create_directories(utf8_path(dir));
        write_file(dir + "T.ARC", archive);
        std::string picture = put_file(ws, "T04.PNG", file_of(edited(before[4]), true));
        // A plain file. "file/sub" below can then not be made as a directory, whatever the user's
        // rights are.
        write_file(ws.root + "file", {1});
        // Set after the files are written, as a directory without write permission would refuse
        // them.
        fs::permissions(utf8_path(dir + "T.ARC"), c.target);
        fs::permissions(utf8_path(dir), c.directory);
        run_options limits;
        limits.file_size_limit = c.file_size_limit;
        std::vector<std::string> arguments = {"--put", dir + "T.ARC", picture};
        if (c.into_a_file)
            arguments = {"--put", dir + "T.ARC", "-o", ws.root + "file/sub", picture};
        run_result r = run_tool(ws, arguments, limits);
        // The narrow permissions last for the one run. Left in place, they would keep an ordinary
        // user from deleting the files in this directory later.
        fs::permissions(utf8_path(dir), all);
        fs::permissions(utf8_path(dir + "T.ARC"), all);
        EXPECT_EQ(r.status, 1) << c.what;
        EXPECT_EQ(r.out, "") << c.what;
        EXPECT_EQ(r.err.rfind("ar2bmp: ", 0), 0u) << c.what << ": " << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.what << ": " << r.err;
        // The first three rows fail on writing the archive, and their message must say that it is
        // unchanged. With an output directory that cannot be made, that word is not asked for.
        if (!c.into_a_file) {
            EXPECT_NE(r.err.find("unchanged"), std::string::npos) << c.what << ": " << r.err;
        }
        EXPECT_TRUE(read_file(dir + "T.ARC") == archive) << c.what;
        EXPECT_EQ(names_in(dir), std::vector<std::string>({"T.ARC"})) << c.what;
    }
}

// Raises four signals in turn during a put, through a preloaded library. The run has to end by the
// signal, yet with the old archive whole and neither a new file nor a lock file beside it.
TEST(Put, AnInterruptLeavesTheArchiveAndNoNewFile) {
#ifdef _WIN32
    GTEST_SKIP() << "no signals to raise from a preloaded library on Windows";
#else
    if (!host.preload || std::string(AR2BMP_SIGNAL_PRELOAD).empty())
        GTEST_SKIP() << "no library can be preloaded in this build";
    bytes archive = sample_archive();
    pictures before = pictures_of(archive);
    run_options interrupted;
    interrupted.preload = test_file(AR2BMP_SIGNAL_PRELOAD, "libraise_signal.so");
    for (const char *signal_number : {"2", "15", "1", "13"}) { // SIGINT SIGTERM SIGHUP SIGPIPE
        workspace ws = make_workspace(signal_number);
        write_file(ws.data + "T.ARC", archive);
        std::string picture = put_file(ws, "T00.PNG", file_of(edited(before[0]), true));
        // The signal number reaches the program through the environment it inherits. It is removed
        // right after the run, or later runs from this test process would inherit it too.
        setenv("AR2BMP_RAISE", signal_number, 1);
        run_result r = run_tool(ws, {"--put", ws.data + "T.ARC", picture}, interrupted);
        unsetenv("AR2BMP_RAISE");
        // -1 stands for a run that did not exit by itself. A program that cleaned up and then
        // returned an ordinary status would fail here.
        EXPECT_EQ(r.status, -1) << "signal " << signal_number << " did not end it: " << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(read_file(ws.data + "T.ARC") == archive) << signal_number;
        EXPECT_EQ(names_in(ws.data), std::vector<std::string>({"T.ARC", "T00.PNG"}))
            << signal_number;
    }
#endif
}

// An interrupt that arrives once the new archive is in place (while its directory is synced)
// cannot undo the put: the run reports the change and ends with status 0, never with the
// signal's status over a replaced archive.
TEST(Put, AnInterruptAfterTheRenameEndsTheRunAsDone) {
#ifdef _WIN32
    GTEST_SKIP() << "no signals to raise from a preloaded library on Windows";
#else
    if (!host.preload || std::string(AR2BMP_SIGNAL_PRELOAD).empty())
        GTEST_SKIP() << "no library can be preloaded in this build";
    bytes archive = sample_archive();
    ar2bmp::owned_picture edit = edited(pictures_of(archive)[0]);
    run_options interrupted;
    interrupted.preload = test_file(AR2BMP_SIGNAL_PRELOAD, "libraise_signal.so");
    for (const char *signal_number : {"2", "15"}) { // SIGINT SIGTERM
        workspace ws = make_workspace(std::string("after-") + signal_number);
        write_file(ws.data + "T.ARC", archive);
        std::string picture = put_file(ws, "T00.PNG", file_of(edit, true));
        setenv("AR2BMP_RAISE", signal_number, 1);
        // Moves the signal from the sync of the new file to that of the directory, which comes
        // after the rename. Both variables are unset after the run.
        setenv("AR2BMP_RAISE_ON_DIRECTORY", "1", 1);
        run_result r = run_tool(ws, {"--put", ws.data + "T.ARC", picture}, interrupted);
        unsetenv("AR2BMP_RAISE_ON_DIRECTORY");
        unsetenv("AR2BMP_RAISE");
        EXPECT_EQ(r.status, 0) << "signal " << signal_number << ": " << r.err;
        EXPECT_NE(r.out.find("T00.PNG"), std::string::npos) << r.out;
        bytes written = read_file(ws.data + "T.ARC");
        // Status 0 is not enough: the archive must really hold the edit, and nothing outside its
        // record may have changed.
        expect_only_record_changed(archive, written, 0);
        expect_same_picture(pictures_of(written)[0], edit, "interrupted after the rename");
        EXPECT_EQ(names_in(ws.data), std::vector<std::string>({"T.ARC", "T00.PNG"}))
            << signal_number;
    }
#endif
}

// A target that is not a regular file (a FIFO, a device such as /dev/full) is never renamed
// over: it would be gone, a plain file in its place.
TEST(Put, ATargetThatIsNotARegularFileIsRefused) {
#ifdef _WIN32
    GTEST_SKIP() << "no FIFOs on Windows";
#else
    workspace ws = make_workspace();
    bytes archive = sample_archive();
    write_file(ws.data + "T.ARC", archive);
    std::string picture = put_file(ws, "T04.PNG", file_of(edited(pictures_of(archive)[4]), true));
    fs::create_directories(ws.data + "out");
    // The FIFO sits where -o would place the new archive, under the same name.
    ASSERT_EQ(mkfifo((ws.data + "out/T.ARC").c_str(), 0666), 0);
    run_result r = run_tool(ws, {"--put", ws.data + "T.ARC", "-o", ws.data + "out", picture});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("not a regular file"), std::string::npos) << r.err;
    // A rename over the path would succeed and silently replace the FIFO, so the test looks at the
    // type of the file and not just at the error.
    EXPECT_TRUE(fs::is_fifo(ws.data + "out/T.ARC"));
    EXPECT_EQ(names_in(ws.data + "out"), std::vector<std::string>({"T.ARC"}));
    EXPECT_TRUE(read_file(ws.data + "T.ARC") == archive);
#endif
}

// The put is given the link. Renaming a new archive over that path would turn the link into a
// plain file and leave the real one old, so the link must be followed first.
TEST(Put, TheLinkedFileIsReplacedAndKeepsItsPermissionBits) {
    if (!host.symlinks || !host.permissions)
        GTEST_SKIP() << "no symbolic links or permission bits on this host";
    workspace ws = make_workspace();
    bytes archive = sample_archive();
    fs::create_directories(ws.data + "real");
    write_file(ws.data + "real/T.ARC", archive);
    // Mode 0640, which differs from the 0644 a new file gets under the common umask 022, so bits
    // that were not carried over would show.
    const fs::perms mode = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read;
    fs::permissions(ws.data + "real/T.ARC", mode);
    // The link's target is relative and is resolved from the directory that holds the link, not
    // from the current directory.
    fs::create_symlink("real/T.ARC", ws.data + "T.ARC");
    ar2bmp::owned_picture edit = edited(pictures_of(archive)[2]);
    std::string picture = put_file(ws, "T02.BMP", file_of(edit, false));
    run_result r = run_tool(ws, {"--put", ws.data + "T.ARC", picture});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::is_symlink(ws.data + "T.ARC"));
    EXPECT_EQ(fs::status(ws.data + "real/T.ARC").permissions(), mode);
    bytes written = read_file(ws.data + "real/T.ARC");
    expect_only_record_changed(archive, written, 2);
    expect_same_picture(pictures_of(written)[2], edit, "through the link");
    EXPECT_EQ(names_in(ws.data + "real"), std::vector<std::string>({"T.ARC"}));
}

// A container whose table lists one item twice: pictures 0 and 1 are one stored picture.
bytes shared_item_archive() {
    bytes item = picture_of(4, test_colours(256, 5), test_bytes(2 * 8 * 6, 6), 8, 6, false, false);
    // The items start at 20: 4 leading bytes and two 16-bit values make 8, then come three table
    // entries of 4 bytes.
    const std::uint32_t table_end = 8 + 4 * 3;
    bytes container = {0x61, 0x72, 0x30, 0x00};
    append_u16(container, 2);
    append_u16(container, 0);
    // The first two entries both point at byte 20, the one stored item. The third points just past
    // it, where the container ends. An entry is a 24-bit offset and a zero byte.
    for (std::uint32_t offset : {table_end, table_end, table_end + std::uint32_t(item.size())}) {
        append_u24(container, offset);
        container.push_back(0);
    }
    append(container, item);
    // A second record follows, so the archive has three pictures: 0 and 1 from the container and 2
    // with a single pixel.
    return archive_of({container, sixteen_bit_record(1, 1, {0x1234})});
}

TEST(Put, PicturesThatShareTheirBytesGoInTogether) {
    workspace ws = make_workspace();
    bytes archive = shared_item_archive();
    write_file(ws.data + "T.ARC", archive);
    pictures before = pictures_of(archive);
    ASSERT_EQ(before.size(), 3u);
    ar2bmp::owned_picture edit = edited(before[0]);
    std::string file = put_file(ws, "T00.PNG", file_of(edit, true));
    run_result r = run_tool(ws, {"--put", ws.data + "T.ARC", file});
    ASSERT_EQ(r.status, 0) << r.err;
    // Changing one of the two changes the other as well, so the user is told, but the put still
    // succeeds.
    EXPECT_EQ(r.err, "ar2bmp: " + file +
                         ": note: picture 0 shares its stored bytes with 1, which get the same "
                         "picture\n");
    pictures after = pictures_of(read_file(ws.data + "T.ARC"));
    ASSERT_EQ(after.size(), 3u);
    EXPECT_TRUE(after[0].pixels == edit.pixels && after[1].pixels == edit.pixels);
    EXPECT_TRUE(after[0].palette == edit.palette && after[1].palette == edit.palette);

    // Two different pictures for the one stored picture: an error naming the other.
    write_file(ws.data + "T.ARC", archive);
    // The archive was written afresh above, so before[1] is again the stored picture. It differs
    // from the edit in T00.PNG, and the one place cannot hold both.
    std::string other = put_file(ws, "T01.PNG", file_of(before[1], true));
    r = run_tool(ws, {"--put", ws.data + "T.ARC", file, other});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("ar2bmp: " + file + ": picture 0 shares its stored bytes with picture 1"),
              std::string::npos)
        << r.err;
    EXPECT_TRUE(read_file(ws.data + "T.ARC") == archive);
}

TEST(Put, MemoryThatCannotBeHadIsTheOutOfMemoryMessage) {
    if (!host.preload || std::string(AR2BMP_PRELOAD).empty())
        GTEST_SKIP() << "no allocation shim on this host";
    workspace ws = make_workspace();
    bytes archive = sample_archive();
    write_file(ws.data + "T.ARC", archive);
    std::string picture = put_file(ws, "T04.BMP", file_of(edited(pictures_of(archive)[4]), false));
    run_options no_memory;
    no_memory.preload = test_file(AR2BMP_PRELOAD, "libno_big_malloc.so");
    run_result r = run_tool(ws, {"--put", ws.data + "T.ARC", picture}, no_memory);
    EXPECT_EQ(r.status, 1);
    // This message is expected on standard output, unlike the other errors here, which go to
    // standard error. The status is 1 all the same.
    EXPECT_EQ(r.out, "\xE3\x83\xA1\xE3\x83\xA2\xE3\x83\xAA\xE3\x81\x8C\xE8\xB6\xB3\xE3\x82\x8A"
                     "\xE3\x81\xBE\xE3\x81\x9B\xE3\x82\x93\xE3\x80\x82\n"); // in UTF-8
    EXPECT_TRUE(read_file(ws.data + "T.ARC") == archive);
    EXPECT_EQ(names_in(ws.data), std::vector<std::string>({"T.ARC", "T04.BMP"}));
}

// Opening a FIFO to read blocks until someone opens it to write, and nobody does here. A program
// that opened its inputs without a check would hang, first on a picture file and then on the
// archive.
TEST(Put, AFifoNeverWaits) {
#ifdef _WIN32
    GTEST_SKIP() << "no FIFOs on Windows";
#else
    workspace ws = make_workspace();
    bytes archive = sample_archive();
    write_file(ws.data + "T.ARC", archive);
    ASSERT_EQ(mkfifo((ws.data + "T00.PNG").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo((ws.data + "F.ARC").c_str(), 0600), 0);
    run_result r = run_tool(ws, {"--put", ws.data + "T.ARC", ws.data + "T00.PNG"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "ar2bmp: " + ws.data + "T00.PNG: cannot open the file: not a regular file\n");
    // T.ARC serves as the picture file, though it is no picture. The message must be about F.ARC,
    // so the archive is refused before the content of the picture file matters.
    r = run_tool(ws, {"--put", ws.data + "F.ARC", "0=" + ws.data + "T.ARC"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "ar2bmp: " + ws.data + "F.ARC: cannot open the file: not a regular file\n");
    EXPECT_TRUE(read_file(ws.data + "T.ARC") == archive);
#endif
}

// The preloaded hook's AR2BMP_RUN_AT_SYNC: a shell command run while the put holds its lock and
// syncs its new archive, so that the other program acts at that moment and no other.
bool can_run_at_sync() {
    return host.preload && !std::string(AR2BMP_SIGNAL_PRELOAD).empty();
}

// Makes one word for a POSIX shell. Between single quotes all characters stand for themselves
// except the quote, which has to close the string, appear escaped and open it again: it's becomes
// 'it'\''s'. Empty text gives '', still a word.
std::string shell_quoted(const std::string &text) {
    std::string out = "'";
    for (char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Runs the program with a shell command that the preloaded hook starts in the middle of the put.
// The command is passed in the environment and removed afterwards, so later runs do not start it
// again.
run_result put_running_at_sync(const workspace &ws, const std::vector<std::string> &arguments,
                               const std::string &command) {
#ifdef _WIN32
    // Reaching this on Windows means that a test did not ask can_run_at_sync first; the failure
    // makes that visible.
    ADD_FAILURE() << "no preloaded hook on Windows: " << command;
    return run_tool(ws, arguments);
#else
    run_options hooked;
    hooked.preload = test_file(AR2BMP_SIGNAL_PRELOAD, "libraise_signal.so");
    setenv("AR2BMP_RUN_AT_SYNC", command.c_str(), 1);
    run_result r = run_tool(ws, arguments, hooked);
    unsetenv("AR2BMP_RUN_AT_SYNC");
    return r;
#endif
}

std::string text_in(const std::string &path) {
    bytes b = read_file(path);
    return std::string(b.begin(), b.end());
}

// A second put of an archive that another put holds fails at once, says which lock and what
// to do, and writes nothing: the first put's edit stays and the second's is reported as not
// made. Without the lock both said they were done and one edit was lost.
TEST(Put, ASecondPutOfTheSameArchiveFailsAtOnceAndWritesNothing) {
    bytes archive = sample_archive();
    pictures before = pictures_of(archive);
    // Two ways to have the lock taken: by a real put in the middle of its work, which needs the
    // hook, and by this test process itself, which works without it. Both passes share the checks
    // on the second put.
    for (bool while_writing : {true, false}) {
        if (while_writing && !can_run_at_sync()) {
            std::printf("skipped: a second put while the first writes (no preloaded hook)\n");
            continue;
        }
        SCOPED_TRACE(while_writing ? "a put started while another writes its new archive"
                                   : "a put started while another process holds the lock");
        workspace ws = make_workspace(while_writing ? "writing" : "held");
        write_file(ws.data + "T.ARC", archive);
        std::string first = put_file(ws, "T00.PNG", file_of(edited(before[0]), true));
        std::string second = put_file(ws, "T04.PNG", file_of(edited(before[4]), true));
        std::string lock = ws.data + "T.ARC.ar2bmp-lock";
        run_result r;
        if (while_writing) {
            // The second put runs inside the first. Its streams go to files to keep them out of
            // the first one's output, and echo must follow directly, as $? is the status of the
            // last command. The files lie in ws.root, where they do not disturb the list of
            // ws.data.
            run_result first_put = put_running_at_sync(
                ws, {"--put", ws.data + "T.ARC", first},
                shell_quoted(ws.program) + " --put " + shell_quoted(ws.data + "T.ARC") + " " +
                    shell_quoted(second) + " >" + shell_quoted(ws.root + "out") + " 2>" +
                    shell_quoted(ws.root + "err") + "; echo $? >" +
                    shell_quoted(ws.root + "status"));
            EXPECT_EQ(first_put.status, 0) << first_put.err;
            EXPECT_EQ(first_put.err, "");
            // Rebuilds the second put's result from the three files, so the checks below serve
            // both passes. stoi stops at the line end that echo wrote.
            r = {std::stoi(text_in(ws.root + "status")), text_in(ws.root + "out"),
                 text_in(ws.root + "err")};
        } else {
            // Here the test process holds the lock through the host's own functions for as long as
            // the put runs.
            host_lock held;
            std::string found;
            ASSERT_EQ(host_take_lock(lock, held, found), lock_outcome::taken) << found;
            r = run_tool(ws, {"--put", ws.data + "T.ARC", second});
            // Listed while the lock is still held: the put that lost must not remove a lock file
            // that belongs to another process.
            EXPECT_EQ(names_in(ws.data), std::vector<std::string>(
                                             {"T.ARC", "T.ARC.ar2bmp-lock", "T00.PNG", "T04.PNG"}));
            host_drop_lock(lock, held);
        }
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        // The process number differs from run to run, so the text before it and the text after it
        // are checked separately.
        EXPECT_EQ(r.err.rfind("ar2bmp: " + ws.data + "T.ARC: another --put is writing it (" + lock +
                                  " is held by process ",
                              0),
                  0u)
            << r.err;
        EXPECT_NE(r.err.find("); nothing was written: run this --put again once that one has "
                             "ended\n"),
                  std::string::npos)
            << r.err;
        bytes now = read_file(ws.data + "T.ARC");
        // With a real first put its edit must be there and nothing else changed. With the lock
        // merely held, no put has succeeded and the archive is the original.
        if (while_writing) {
            expect_only_record_changed(archive, now, 0);
            expect_same_picture(pictures_of(now)[0], edited(before[0]), "the first put's edit");
        } else {
            EXPECT_TRUE(now == archive);
        }
        // The lock file is gone in both passes, removed by the first put when it ended or by
        // host_drop_lock above.
        EXPECT_EQ(names_in(ws.data), std::vector<std::string>({"T.ARC", "T00.PNG", "T04.PNG"}));
    }
}

// An archive path that names no file says so, also where its directory is missing and no lock
// can be made beside it; nothing is left behind.
TEST(Put, AnArchiveThatIsNotThereIsNamedAsMissing) {
    workspace ws = make_workspace();
    std::string picture = put_file(ws, "T00.PNG", file_of(pictures_of(sample_archive())[0], true));
    // The first path lacks just the file; the second lacks its directory as well, so there even a
    // lock file could not be created. Both must give the same reason and not a message about the
    // lock.
    for (const std::string &archive : {ws.data + "T.ARC", ws.data + "none/T.ARC"}) {
        run_result r = run_tool(ws, {"--put", archive, picture});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, as_redirected_output("ar2bmp: " + archive + ": cannot open the file: " +
                                              std::strerror(ENOENT) + "\n"));
        EXPECT_EQ(names_in(ws.data), std::vector<std::string>({"T00.PNG"}));
    }
}

// A put killed at the worst moment (its new archive written, not yet renamed) leaves its lock
// file and its new file, each named for what it is; the next put of that archive removes
// both, says so, and goes on. Another archive's new file is not its business.
TEST(Put, WhatAKilledPutLeavesTheNextPutRemovesWithANote) {
    bytes archive = sample_archive();
    ar2bmp::owned_picture edit = edited(pictures_of(archive)[0]);
    // The first pass kills a real put and needs the hook. The second writes the leftovers by hand,
    // so the taking over is also tested where nothing can be preloaded.
    for (bool killed : {true, false}) {
        if (killed && !can_run_at_sync()) {
            std::printf("skipped: a put killed by SIGKILL (no preloaded hook)\n");
            continue;
        }
        SCOPED_TRACE(killed ? "a put killed by SIGKILL" : "the files a killed put leaves");
        workspace ws = make_workspace(killed ? "killed" : "left");
        write_file(ws.data + "T.ARC", archive);
        std::string picture = put_file(ws, "T00.PNG", file_of(edit, true));
        // The new file of a different archive, U.ARC, made in the second pass. Removing everything
        // that contains ".ar2bmp-new-" would delete it, so it tests that the clean-up looks at the
        // archive's name.
        std::string other = ws.data + "U.ARC.ar2bmp-new-4242-1";
        if (killed) {
            // The hook's command kills the put that runs it.
            run_result r =
                put_running_at_sync(ws, {"--put", ws.data + "T.ARC", picture}, "kill -KILL $PPID");
            EXPECT_EQ(r.status, -1) << "not killed: " << r.err;
        } else {
            // The lock file holds a process number and a line end. The same number appears in the
            // name of the new file.
            write_file(ws.data + "T.ARC.ar2bmp-lock", {'4', '2', '4', '2', '\n'});
            write_file(ws.data + "T.ARC.ar2bmp-new-4242-1", archive);
            write_file(other, archive);
        }
        EXPECT_TRUE(read_file(ws.data + "T.ARC") == archive);
        std::vector<std::string> left = names_in(ws.data);
        // A killed put leaves the archive, the lock, the new file and the picture, which makes 4;
        // the pass by hand adds the file of U.ARC. In sorted order the lock is at 1 and the new
        // file at 2, as 'l' comes before 'n'.
        ASSERT_EQ(left.size(), killed ? 4u : 5u);
        EXPECT_EQ(left[1], "T.ARC.ar2bmp-lock");
        ASSERT_EQ(left[2].rfind("T.ARC.ar2bmp-new-", 0), 0u) << left[2];
        // Read before the next put, which removes the lock file; the number is needed for the
        // expected note.
        std::string number = text_in(ws.data + left[1]);
        ASSERT_FALSE(number.empty());
        number.pop_back(); // its line end
        run_result r = run_tool(ws, {"--put", ws.data + "T.ARC", picture});
        EXPECT_EQ(r.status, 0) << r.err;
        // Both notes in order, the lock first and then the removed file, and nothing else. The
        // name of the new file comes from the listing, as a real put chooses its own.
        EXPECT_EQ(r.err, as_redirected_output("ar2bmp: " + ws.data +
                                              "T.ARC.ar2bmp-lock: note: taken over: left by "
                                              "process " +
                                              number +
                                              ", a --put that was ended before it was done\n"
                                              "ar2bmp: " +
                                              ws.data + left[2] +
                                              ": note: removed: the new archive "
                                              "of a --put that was ended before it was done\n"));
        expect_same_picture(pictures_of(read_file(ws.data + "T.ARC"))[0], edit, "put again");
        std::vector<std::string> after = {"T.ARC", "T00.PNG"};
        // In the second pass the file of U.ARC must still be there; the lock and the new file of
        // T.ARC are gone in both.
        if (!killed)
            after.push_back("U.ARC.ar2bmp-new-4242-1");
        EXPECT_EQ(names_in(ws.data), after);
    }
}

// A program that writes the archive while a put runs (one that takes no lock) is caught just
// before the rename: its archive stays, the put fails and says so. Without the check its
// write was lost under the put's new archive.
TEST(Put, AnArchiveWrittenMeanwhileIsNotReplaced) {
    if (!can_run_at_sync())
        GTEST_SKIP() << "no hook to write the archive at a chosen moment on this host";
    bytes archive = sample_archive();
    workspace ws = make_workspace();
    write_file(ws.data + "T.ARC", archive);
    bytes theirs = archive;
    theirs.push_back(0); // another program's archive: any other bytes
    // Kept outside ws.data so that the list of names at the end stays the same as for any other
    // put.
    write_file(ws.root + "theirs", theirs);
    std::string picture = put_file(ws, "T00.PNG", file_of(edited(pictures_of(archive)[0]), true));
    // cp runs while the put syncs its new archive: the put has already read the old one but has
    // not renamed yet. It writes into the existing T.ARC, so the path is the same and its content
    // is what changes.
    run_result r = put_running_at_sync(ws, {"--put", ws.data + "T.ARC", picture},
                                       "cp " + shell_quoted(ws.root + "theirs") + " " +
                                           shell_quoted(ws.data + "T.ARC"));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    // The path appears twice, once as the argument the message belongs to and once as the file
    // that changed.
    EXPECT_EQ(r.err, "ar2bmp: " + ws.data + "T.ARC: " + ws.data +
                         "T.ARC changed while this --put ran (another program wrote it); nothing "
                         "was written: run this --put again on the archive as it is now\n");
    // The other program's bytes must survive, its extra last byte included, and the put's own new
    // file and lock must be gone.
    EXPECT_TRUE(read_file(ws.data + "T.ARC") == theirs);
    EXPECT_EQ(names_in(ws.data), std::vector<std::string>({"T.ARC", "T00.PNG"}));
}

} // namespace
