// The C interface against the C++ one: on assembled archives every picture's facts, pixels,
// palette and files through ar2bmp_c.h must be what the extractor and the encoder give; the
// editor's statuses and results must be the archive editor's; and every misuse has its status.
#include "ar2bmp/ar2bmp_c.h"
#include "ar2bmp/edit.h"
#include "tests/fixture.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

namespace {

// One deleter type with an overload for each handle, so both smart pointers below release through
// the matching C call. A unique_ptr skips its deleter when it holds null, so a failed open causes
// no close.
struct closer {
    void operator()(ar2bmp_archive *a) const { ar2bmp_close(a); }
    void operator()(ar2bmp_edit *e) const { ar2bmp_edit_close(e); }
};
using archive_handle = std::unique_ptr<ar2bmp_archive, closer>;
using edit_handle = std::unique_ptr<ar2bmp_edit, closer>;

// A struct for the library to fill, its size field set as a caller sets it.
template <class T> T sized() {
    // Value-initialised, so fields the library leaves alone read as zero. The size must be set
    // before the struct is passed on, because it tells the library how far it may write.
    T out{};
    out.size = sizeof out;
    return out;
}

// Opens an archive under a name whose stem, TEST by default, is what the picture names are later
// built from. The function returns a value, which rules out ASSERT; a failed open is recorded and
// the test carries on with whatever handle it got. An empty archive must open too, since
// test_archives() ends with one.
archive_handle open(const bytes &archive, const char *name = "TEST.AR2") {
    ar2bmp_archive *a = nullptr;
    EXPECT_EQ(ar2bmp_open_memory(archive.data(), archive.size(), name, &a), AR2BMP_OK);
    return archive_handle(a);
}

// Gathers the reference pictures in the order the extractor delivers them, which is the numbering
// the C interface must follow. They are kept as owned copies because the extractor is local and
// gone once this returns.
std::vector<ar2bmp::owned_picture> cxx_pictures(const bytes &archive) {
    struct keeper final : ar2bmp::picture_sink {
        std::vector<ar2bmp::owned_picture> kept;
        std::vector<std::size_t> used, room;
        bool deliver(const ar2bmp::picture &p) override {
            kept.emplace_back(p);
            return true;
        }
    } sink;
    ar2bmp::extractor extractor;
    extractor.extract(archive, sink);
    return sink.kept;
}

// The C++ interface's RGBA of a picture: its rows as red, green, blue, then alpha 255.
bytes cxx_rgba(const ar2bmp::picture &p) {
    // One row's buffer, refilled for each y. A picture of width 0 asks for no row at all, whatever
    // its height, and yields no bytes.
    bytes rgb(3 * std::size_t{p.width}), out;
    for (std::uint32_t y = 0; p.width > 0 && y < p.height; ++y) {
        EXPECT_TRUE(ar2bmp::rgb_row(p, y, rgb));
        for (std::uint32_t x = 0; x < p.width; ++x)
            out.insert(out.end(), {rgb[3 * x], rgb[3 * x + 1], rgb[3 * x + 2], 255});
    }
    return out;
}

// The encoder's file for a picture, gathered in memory. A format other than PNG is written as a
// BMP, so callers pass just the two real formats.
bytes cxx_file(const ar2bmp::picture &p, ar2bmp_format format) {
    bytes out;
    ar2bmp::memory_sink sink(out);
    ar2bmp::encoder encoder;
    if (format == AR2BMP_FORMAT_PNG)
        encoder.write_png(p, sink);
    else
        encoder.write_bmp(p, sink);
    return out;
}

// A container whose table lists one item count times, and the item once.
bytes container_repeating(const bytes &item, unsigned count) {
    bytes out = {'a', 'r', '0', 0};
    append_u16(out, count);
    append_u16(out, 0);
    // The table has count + 1 offsets of four bytes after an 8-byte head: for 240 items the data
    // starts at 8 + 4 * 241 = 972. The first 240 offsets are all 972, and the last marks the
    // item's end.
    std::uint32_t item_at = 8 + 4 * (count + 1);
    for (unsigned i = 0; i < count; ++i)
        append_u32(out, item_at);
    append_u32(out, item_at + static_cast<std::uint32_t>(item.size()));
    append(out, item);
    return out;
}

// The seed varies colours and pixels alike, so pictures with different seeds are told apart. The
// pixel bytes are sized for two per pixel, which depth 0 needs: 320 x 480 takes 307200.
bytes drawn_picture(unsigned depth, unsigned w, unsigned h, std::uint32_t seed) {
    return picture_of(depth, test_colours(256, seed), test_bytes(2 * w * h, seed), w, h, false,
                      false);
}

// Every record kind, a refused one, one past the archive's end, and a container whose item
// stands many times over, more than the handle keeps decoded.
std::vector<bytes> test_archives() {
    // States 700 x 700 pixels and carries none of them.
    bytes refused = sixteen_bit_record(700, 700, {});
    bytes short_raw = archive_of({drawn_picture(8, 3, 2, 1)});
    append(short_raw, bytes(5000, 0x11));           // a raw frame of which 5000 bytes are there
    bytes big_item = drawn_picture(0, 320, 480, 9); // 307200 pixel bytes, decoded each time
    // The order matters: the reopening test takes entries 0 and 1 by index and expects five
    // pictures in entry 0. The repeating container comes to 240 * 307200 = 73728000 bytes of
    // pixels if decoded in full.
    return {sample_archive(),
            archive_of({container_of({drawn_picture(8, 8, 4, 2), drawn_picture(0, 6, 3, 3)}),
                        drawn_picture(0, 10, 7, 4), sixteen_bit_record(0, 3, {}),
                        drawn_picture(0, 0, 5, 6), raw_frame_record(test_colours(320 * 224, 5)),
                        refused}), // last: its record would reach past the archive's end
            short_raw,
            archive_of({container_repeating(big_item, 240)}),
            {}};
}

// Runs both interfaces over the same bytes and compares them picture by picture, matched by number
// alone. The checks go from facts to RGBA, then files, then indices and palette, and a picture
// leaves the loop early where a later form does not exist for it.
TEST(CApi, EveryPictureIsTheCxxInterfacesPicture) {
    for (const bytes &archive : test_archives()) {
        std::vector<ar2bmp::owned_picture> expected = cxx_pictures(archive);
        archive_handle a = open(archive);
        // Fatal on a mismatch, because the count is the bound for indexing the expected pictures
        // below.
        ASSERT_EQ(ar2bmp_count(a.get()), static_cast<int>(expected.size()));
        for (int n = 0; n < ar2bmp_count(a.get()); ++n) {
            SCOPED_TRACE(n);
            ar2bmp::picture p = expected[static_cast<std::size_t>(n)].view();
            auto info = sized<ar2bmp_picture_info>();
            ASSERT_EQ(ar2bmp_info(a.get(), n, &info), AR2BMP_OK);
            EXPECT_EQ(info.number, n);
            // The cast compares numbers, so the C kinds must keep the same values as the C++ ones.
            EXPECT_EQ(info.kind, static_cast<ar2bmp_kind>(p.kind));
            EXPECT_EQ(info.offset, p.offset);
            EXPECT_EQ(info.width, p.width);
            EXPECT_EQ(info.height, p.height);
            EXPECT_EQ(info.bits, p.bits);
            // Compares the pointers, not what they point to: both interfaces must hand out the
            // same refusal, or null for a picture that has pixels.
            EXPECT_EQ(info.refusal, p.refusal);
            char name[64];
            // The result is the name's length without its terminator, hence the comparison with
            // size().
            EXPECT_EQ(ar2bmp_picture_name(a.get(), n, AR2BMP_FORMAT_PNG, name, sizeof name),
                      ar2bmp::picture_name("TEST", n, ".PNG").size());
            EXPECT_EQ(name, ar2bmp::picture_name("TEST", n, ".PNG"));

            // The odd gap keeps rows off four-byte boundaries and shows up a decoder that ignores
            // the stride: a picture 6 wide has rows 27 bytes apart, of which 24 are pixels.
            std::size_t stride = 4 * std::size_t{p.width} + 3; // rows apart, with a gap
            bytes rgba(stride * p.height, 0xEE);
            ar2bmp_status s = ar2bmp_decode_rgba(a.get(), n, rgba.data(), stride, rgba.size());
            // A refused picture still has its facts, checked above, but no pixels, so the
            // remaining checks do not apply to it.
            if (p.refusal != nullptr) {
                EXPECT_EQ(s, AR2BMP_REFUSED);
                EXPECT_EQ(info.bmp_status, AR2BMP_REFUSED);
                continue;
            }
            ASSERT_EQ(s, AR2BMP_OK);
            if (p.width == 0 || p.height == 0) { // no pixel: no buffer needed
                // Null is accepted here only because there is nothing to write; for a picture with
                // pixels it is an invalid argument, as the misuse test shows.
                EXPECT_EQ(ar2bmp_decode_rgba(a.get(), n, nullptr, 0, 0), AR2BMP_OK);
                if (p.bits != 24) {
                    EXPECT_EQ(ar2bmp_decode_indices(a.get(), n, nullptr, 0, 0, nullptr, 0),
                              AR2BMP_OK);
                }
            }
            bytes packed;
            for (std::uint32_t y = 0; y < p.height; ++y) {
                // Drops the gaps, so the rows can be compared with the tightly packed RGBA of the
                // C++ side.
                packed.insert(packed.end(), rgba.begin() + y * stride,
                              rgba.begin() + y * stride + 4 * p.width);
                EXPECT_EQ(rgba[y * stride + 4 * p.width], 0xEE); // the gap is not written
            }
            EXPECT_EQ(packed, cxx_rgba(p));
            for (ar2bmp_format f : {AR2BMP_FORMAT_BMP, AR2BMP_FORMAT_PNG}) {
                // A BMP may have a width or height of 0, a PNG may not, so the two statuses differ
                // for an empty picture.
                bool written = f == AR2BMP_FORMAT_BMP || (p.width > 0 && p.height > 0);
                EXPECT_EQ(f == AR2BMP_FORMAT_BMP ? info.bmp_status : info.png_status,
                          written ? AR2BMP_OK : AR2BMP_EMPTY_PICTURE);
                // The limit lets 320 x 224 = 71680 pixels through and stops 320 x 480 = 153600,
                // the picture the container repeats 240 times.
                if (!written || p.width * p.height > 100000)
                    continue; // the big pictures' files are the encoder's own tests
                std::size_t size = 0;
                // Asking with no buffer is how a caller learns the size: the status is "too
                // small", yet size is set. The second call then passes a buffer of exactly that
                // many bytes, which must be enough.
                ASSERT_EQ(ar2bmp_write_file_memory(a.get(), n, f, nullptr, 0, &size),
                          AR2BMP_BUFFER_TOO_SMALL);
                bytes file(size);
                ASSERT_EQ(ar2bmp_write_file_memory(a.get(), n, f, file.data(), size, &size),
                          AR2BMP_OK);
                EXPECT_EQ(file, cxx_file(p, f));
            }
            if (p.bits == 24) {
                // The buffer is large enough, so the missing palette is the one thing left to
                // report.
                EXPECT_EQ(
                    ar2bmp_decode_indices(a.get(), n, rgba.data(), stride, rgba.size(), nullptr, 0),
                    AR2BMP_NO_PALETTE);
                continue;
            }
            EXPECT_EQ(info.palette_entries, static_cast<int>(p.palette.size()));
            // Indices take one byte a pixel and palette entries four. Both buffers are exact, so a
            // demand for a spare byte would fail the call.
            bytes indices(std::size_t{p.width} * p.height), palette(4 * p.palette.size());
            ASSERT_EQ(ar2bmp_decode_indices(a.get(), n, indices.data(), p.width, indices.size(),
                                            palette.data(), palette.size()),
                      AR2BMP_OK);
            bytes row(p.width), expected_indices, rgb(3 * p.palette.size());
            for (std::uint32_t y = 0; p.width > 0 && y < p.height; ++y) {
                ASSERT_TRUE(ar2bmp::index_row(p, y, row));
                append(expected_indices, row);
            }
            EXPECT_EQ(indices, expected_indices);
            ASSERT_TRUE(ar2bmp::palette_rgb(p, rgb));
            // The C++ palette has three bytes an entry and the C one four, the last being alpha
            // 255; entry 2 is therefore bytes 6 to 8 on one side and 8 to 11 on the other.
            for (std::size_t i = 0; i < p.palette.size(); ++i)
                EXPECT_EQ(bytes(palette.begin() + 4 * i, palette.begin() + 4 * i + 4),
                          bytes({rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2], 255}));
        }
    }
}

// Records used and room while the extractor delivers each picture, then expects the same pairs
// from the C handle under the same numbers.
TEST(CApi, UsedAndRoomAreTheWalks) {
    for (const bytes &archive : test_archives()) {
        struct facts final : ar2bmp::picture_sink {
            std::vector<std::pair<std::size_t, std::size_t>> seen;
            bool deliver(const ar2bmp::picture &p) override {
                seen.emplace_back(p.used, p.room);
                return true;
            }
        } sink;
        ar2bmp::extractor extractor;
        extractor.extract(archive, sink);
        archive_handle a = open(archive);
        for (int n = 0; n < ar2bmp_count(a.get()); ++n) {
            auto info = sized<ar2bmp_picture_info>();
            ASSERT_EQ(ar2bmp_info(a.get(), n, &info), AR2BMP_OK);
            EXPECT_EQ(std::make_pair(info.used, info.room), sink.seen[static_cast<std::size_t>(n)]);
        }
    }
}

TEST(CApi, MisuseHasItsStatus) {
    bytes archive = sample_archive();
    archive_handle a = open(archive);
    // Exactly the RGBA of picture 4, 320 x 224: 286720 bytes. One byte less, or a stride of 1279
    // for rows of 1280, must therefore be too small.
    bytes buffer(4 * 320 * 224);
    auto info = sized<ar2bmp_picture_info>();
    ar2bmp_archive *none = nullptr;
    // The calls run in listed order while the array is built, and their statuses are judged
    // afterwards. With the huge stride, 4 * (SIZE_MAX / 4 + 1) wraps to 0, so a multiplied bound
    // would seem to fit. The oversized open claims more bytes than the buffer has, so it must be
    // turned down by size before anything is read. A write callback that returns 0 reports
    // failure.
    const struct {
        ar2bmp_status got, expected;
    } cases[] = {
        {ar2bmp_info(a.get(), 5, &info), AR2BMP_NO_PICTURE},
        {ar2bmp_info(a.get(), -1, &info), AR2BMP_NO_PICTURE},
        {ar2bmp_info(nullptr, 0, &info), AR2BMP_INVALID_ARGUMENT},
        {ar2bmp_decode_rgba(a.get(), 4, buffer.data(), 4 * 320, buffer.size() - 1),
         AR2BMP_BUFFER_TOO_SMALL},
        {ar2bmp_decode_rgba(a.get(), 4, buffer.data(), 4 * 320 - 1, buffer.size()),
         AR2BMP_BUFFER_TOO_SMALL},
        {ar2bmp_decode_rgba(a.get(), 4, nullptr, 4 * 320, buffer.size()), AR2BMP_INVALID_ARGUMENT},
        // Picture 3 has 5 rows: 4 strides of a quarter of the address space pass no check
        // that multiplies.
        {ar2bmp_decode_rgba(a.get(), 3, buffer.data(), SIZE_MAX / 4 + 1, buffer.size()),
         AR2BMP_BUFFER_TOO_SMALL},
        {ar2bmp_decode_rgba(a.get(), 4, buffer.data(), 4 * 320, buffer.size()), AR2BMP_OK},
        {ar2bmp_decode_indices(a.get(), 0, buffer.data(), 48, 48 * 20, buffer.data(), 1023),
         AR2BMP_BUFFER_TOO_SMALL},
        {ar2bmp_write_file(a.get(), 0, AR2BMP_FORMAT_PNG, nullptr, nullptr),
         AR2BMP_INVALID_ARGUMENT},
        {ar2bmp_write_file(
             a.get(), 0, AR2BMP_FORMAT_PNG, [](void *, const void *, size_t) { return 0; },
             nullptr),
         AR2BMP_WRITE_FAILED},
        {ar2bmp_write_file_memory(a.get(), 0, static_cast<ar2bmp_format>(2), nullptr, 0, nullptr),
         AR2BMP_INVALID_ARGUMENT},
        {ar2bmp_open_memory(buffer.data(), ar2bmp::archive_capacity + 1, nullptr, &none),
         AR2BMP_TOO_LARGE},
        {ar2bmp_open_file("no such archive.AR2", &none), AR2BMP_READ_FAILED},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(cases[i].got, cases[i].expected)
            << "case " << i << ": " << ar2bmp_strerror(cases[i].got);
    // Both failing opens were given this pointer, and neither may leave a handle in it.
    EXPECT_EQ(none, nullptr);
    EXPECT_STREQ(ar2bmp_strerror(static_cast<ar2bmp_status>(99)), "unknown status");
    EXPECT_STREQ(ar2bmp_version(), ar2bmp::version());
}

// Each C status is one of the library's, with its text: the texts as they have always been.
TEST(CApi, EveryStatusHasTheLibrarysTextForIt) {
    using ar2bmp::status;
    // The C status and the C++ one are tied together through the text, not through their numbers.
    // The texts are all different, so a status mapped to the wrong partner fails.
    const struct {
        ar2bmp_status c;
        status code;
        const char *text;
    } cases[] = {
        {AR2BMP_OK, status::ok, "done"},
        {AR2BMP_TOO_LARGE, status::too_large, "larger than 2867200 bytes"},
        {AR2BMP_READ_FAILED, status::read_failed, "the archive could not be read"},
        {AR2BMP_WRITE_FAILED, status::write_failed, "the output could not be written"},
        {AR2BMP_REFUSED, status::refused, "the picture has no pixels to write"},
        {AR2BMP_EMPTY_PICTURE, status::empty_picture, "a PNG cannot have a width or height of 0"},
        {AR2BMP_ENCODE_FAILED, status::encode_failed, "the deflate library failed"},
        {AR2BMP_BAD_PICTURE_FILE, status::bad_picture_file, "the picture file cannot be read"},
        {AR2BMP_NOT_PUT, status::not_put, "a picture cannot be put into the archive"},
        {AR2BMP_NO_PICTURE, status::unknown_number, "the archive has no picture of that number"},
        {AR2BMP_INVALID_ARGUMENT, status::invalid_argument, "invalid argument"},
        {AR2BMP_BUFFER_TOO_SMALL, status::buffer_too_small, "the buffer is too small"},
        {AR2BMP_NO_PALETTE, status::no_palette, "a picture of 15-bit colours has no palette"},
        {AR2BMP_OUT_OF_MEMORY, status::out_of_memory, "out of memory"},
    };
    for (const auto &c : cases) {
        EXPECT_STREQ(ar2bmp_strerror(c.c), c.text) << c.c;
        EXPECT_STREQ(ar2bmp::status_text(c.code), c.text) << c.c;
    }
}

// A caller built against an older, shorter struct gets only the fields it knows.
TEST(CApi, AShorterStructIsFilledOnlyAsFarAsItReaches) {
    // The archive is a temporary, gone after this statement, so the calls below work only if the
    // handle does not read the caller's memory.
    archive_handle a = open(sample_archive());
    ar2bmp_picture_info info;
    // A recognisable filling for fields that must stay untouched; it has to come before size is
    // set, which it would overwrite.
    std::memset(&info, 0xAB, sizeof info);
    // Ends the struct just before height, so width is the nearest field still inside it and height
    // the first one outside.
    info.size = offsetof(ar2bmp_picture_info, height);
    ASSERT_EQ(ar2bmp_info(a.get(), 4, &info), AR2BMP_OK);
    EXPECT_EQ(info.width, 320u);
    EXPECT_EQ(info.height, 0xABABABABu);
    info.size = 1;
    // A size this small is an error, not a request to fill nothing.
    EXPECT_EQ(ar2bmp_info(a.get(), 4, &info), AR2BMP_INVALID_ARGUMENT);
}

TEST(CApi, OpenFileReadsTheArchiveAndNamesItsPictures) {
    std::string path = testing::TempDir() + "C_API.ARC";
    write_file(path, sample_archive());
    ar2bmp_archive *a = nullptr;
    ASSERT_EQ(ar2bmp_open_file(path.c_str(), &a), AR2BMP_OK);
    // Takes ownership only after the open succeeded; the raw pointer stays usable for the calls
    // below.
    archive_handle owned(a);
    EXPECT_EQ(ar2bmp_count(a), 5);
    char name[8];
    // The full name, C_API03.BMP, has 11 characters and that is returned, although 8 bytes hold
    // just 7 of them and the terminator. The stem comes from the file's name, without directory
    // and extension.
    EXPECT_EQ(ar2bmp_picture_name(a, 3, AR2BMP_FORMAT_BMP, name, sizeof name), 11u);
    EXPECT_STREQ(name, "C_API03"); // cut to the buffer, as snprintf does
    // Numbers run from 0 to 4, so 5 names no picture and gives length 0.
    EXPECT_EQ(ar2bmp_picture_name(a, 5, AR2BMP_FORMAT_BMP, name, sizeof name), 0u);
}

// A handle given another archive holds that one alone; one that fails to take one holds none.
TEST(CApi, AReopenedHandleHoldsTheNewArchiveOnly) {
    std::vector<bytes> archives = test_archives();
    // Starts with a different archive, so that pictures or a name left over from it would show
    // after the reopening.
    archive_handle a = open(archives[1]);
    ASSERT_EQ(ar2bmp_reopen_memory(a.get(), archives[0].data(), archives[0].size(), "NEW.ARC"),
              AR2BMP_OK);
    ASSERT_EQ(ar2bmp_count(a.get()), 5);
    // The yardstick: a handle that never held another archive must decode to the same pixels.
    archive_handle fresh = open(archives[0], "NEW.ARC");
    for (int n = 0; n < 5; ++n) {
        auto info = sized<ar2bmp_picture_info>();
        ASSERT_EQ(ar2bmp_info(a.get(), n, &info), AR2BMP_OK);
        std::size_t size = 4 * std::size_t{info.width} * info.height;
        bytes got(size), expected(size);
        ASSERT_EQ(ar2bmp_decode_rgba(a.get(), n, got.data(), 4 * info.width, size), AR2BMP_OK);
        ASSERT_EQ(ar2bmp_decode_rgba(fresh.get(), n, expected.data(), 4 * info.width, size),
                  AR2BMP_OK);
        EXPECT_EQ(got, expected);
    }
    char name[32];
    ar2bmp_picture_name(a.get(), 0, AR2BMP_FORMAT_BMP, name, sizeof name);
    EXPECT_STREQ(name, "NEW00.BMP");
    // The old pictures are not kept when reopening fails: the count drops from 5 to 0, while the
    // handle itself stays valid to ask.
    EXPECT_EQ(ar2bmp_reopen_file(a.get(), "no such archive.AR2"), AR2BMP_READ_FAILED);
    EXPECT_EQ(ar2bmp_count(a.get()), 0);
    EXPECT_EQ(ar2bmp_reopen_memory(nullptr, nullptr, 0, nullptr), AR2BMP_INVALID_ARGUMENT);
}

// The editor's outcomes are the C++ archive editor's, from every way a picture comes in.
TEST(CApi, EditPutsAsTheArchiveEditorDoes) {
    bytes archive = sample_archive();
    archive_handle a = open(archive);
    ar2bmp_edit *made = nullptr;
    ASSERT_EQ(ar2bmp_edit_open(a.get(), &made), AR2BMP_OK);
    edit_handle edit(made);

    // Picture 2 (18 x 9, 8 bits) as its own indices with one changed; picture 3 (16-bit) as
    // its RGBA; picture 4 from the program's bitmap.
    bytes indices(18 * 9), palette(1024), rgba(4 * 6 * 5);
    ASSERT_EQ(ar2bmp_decode_indices(a.get(), 2, indices.data(), 18, indices.size(), palette.data(),
                                    palette.size()),
              AR2BMP_OK);
    // Makes the first pixel differ from what it was in either case: 7, 7 becomes 8, 7 and 7, 9
    // becomes 9, 9. Without a real change picture 2 would not come out as re-encoded.
    indices[0] = indices[1] == indices[0] ? static_cast<std::uint8_t>(indices[0] + 1) : indices[1];
    ASSERT_EQ(ar2bmp_decode_rgba(a.get(), 3, rgba.data(), 24, rgba.size()), AR2BMP_OK);
    rgba[3] = 7; // alpha is ignored, with a note
    bytes bitmap = sample_bitmaps()[4];
    // The three pictures are only collected here; ar2bmp_edit_put below puts them together and
    // yields one result for each, in the order they were added.
    ASSERT_EQ(ar2bmp_edit_indices(edit.get(), 2, 18, 9, indices.data(), 18, palette.data(), 256),
              AR2BMP_OK);
    ASSERT_EQ(ar2bmp_edit_rgba(edit.get(), 3, 6, 5, rgba.data(), 24), AR2BMP_OK);
    ASSERT_EQ(ar2bmp_edit_file(edit.get(), 4, bitmap.data(), bitmap.size()), AR2BMP_OK);
    ASSERT_EQ(ar2bmp_edit_put(edit.get(), 0), AR2BMP_OK);
    ASSERT_EQ(ar2bmp_edit_results(edit.get()), 3u);
    const ar2bmp_change changes[] = {AR2BMP_CHANGE_REENCODED, AR2BMP_CHANGE_UNCHANGED,
                                     AR2BMP_CHANGE_UNCHANGED};
    for (std::size_t i = 0; i < 3; ++i) {
        auto r = sized<ar2bmp_put_result>();
        ASSERT_EQ(ar2bmp_edit_result(edit.get(), i, &r), AR2BMP_OK);
        // Results 0, 1 and 2 belong to pictures 2, 3 and 4.
        EXPECT_EQ(r.number, static_cast<int>(i) + 2);
        EXPECT_EQ(r.change, changes[i]);
        EXPECT_EQ(r.problem, AR2BMP_PROBLEM_NONE);
        EXPECT_STREQ(r.reason, "");
        EXPECT_EQ(r.transparency_ignored, i == 1 ? 1 : 0);
    }
    const unsigned char *data = nullptr;
    std::size_t size = 0;
    ASSERT_EQ(ar2bmp_edit_archive(edit.get(), &data, &size), AR2BMP_OK);
    // The edited archive keeps the original's length, even though picture 2 was encoded anew.
    ASSERT_EQ(size, archive.size());
    archive_handle edited = open(bytes(data, data + size));
    bytes got(18 * 9);
    // The palette may be left out by passing null and 0 when only the indices are wanted.
    ASSERT_EQ(ar2bmp_decode_indices(edited.get(), 2, got.data(), 18, got.size(), nullptr, 0),
              AR2BMP_OK);
    EXPECT_EQ(got, indices);

    // A damaged file, then a picture of the wrong size: the editor's words.
    ar2bmp_edit_clear(edit.get());
    const std::uint8_t text[] = {'h', 'i'};
    // A file that cannot be read is not added to the edit: after the next put, result 0 is picture
    // 4 and there is no result 1.
    EXPECT_EQ(ar2bmp_edit_file(edit.get(), 1, text, sizeof text), AR2BMP_BAD_PICTURE_FILE);
    EXPECT_STREQ(ar2bmp_edit_message(edit.get()),
                 "neither a BMP nor a PNG file (no signature of either)");
    ASSERT_EQ(ar2bmp_edit_rgba(edit.get(), 4, 6, 5, rgba.data(), 24), AR2BMP_OK);
    // A call that succeeds clears the message of the one before.
    EXPECT_STREQ(ar2bmp_edit_message(edit.get()), "");
    EXPECT_EQ(ar2bmp_edit_put(edit.get(), 0), AR2BMP_NOT_PUT);
    auto r = sized<ar2bmp_put_result>();
    ASSERT_EQ(ar2bmp_edit_result(edit.get(), 0, &r), AR2BMP_OK);
    EXPECT_EQ(r.problem, AR2BMP_PROBLEM_SIZE_MISMATCH);
    EXPECT_STREQ(r.reason, "is 320 x 224, the new picture 6 x 5");
    // After a failed put there is no archive to give, and data, still set from the earlier
    // success, must be reset to null so that no stale pointer is left with the caller.
    EXPECT_EQ(ar2bmp_edit_archive(edit.get(), &data, &size), AR2BMP_INVALID_ARGUMENT);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(ar2bmp_edit_result(edit.get(), 1, &r), AR2BMP_INVALID_ARGUMENT);
    // A flag value the editor does not know is turned down, not ignored.
    EXPECT_EQ(ar2bmp_edit_put(edit.get(), 2), AR2BMP_INVALID_ARGUMENT);
}

// A colour the stored palette lacks: refused with the pixels that have it, or mapped to the
// nearest entry with AR2BMP_PUT_MAP_COLOURS, as --map-colours does.
TEST(CApi, AColourNotInThePaletteIsRefusedOrMapped) {
    archive_handle a = open(sample_archive());
    ar2bmp_edit *made = nullptr;
    ASSERT_EQ(ar2bmp_edit_open(a.get(), &made), AR2BMP_OK);
    edit_handle edit(made);
    bytes rgba(4 * 18 * 9), indices(18 * 9), palette(1024);
    ASSERT_EQ(ar2bmp_decode_rgba(a.get(), 2, rgba.data(), 4 * 18, rgba.size()), AR2BMP_OK);
    ASSERT_EQ(ar2bmp_decode_indices(a.get(), 2, indices.data(), 18, indices.size(), palette.data(),
                                    palette.size()),
              AR2BMP_OK);
    // A colour of no entry, at pixel (5, 1).
    std::uint8_t colour[4] = {0, 0, 0, 255};
    auto in_palette = [&] {
        for (std::size_t i = 0; i < 256; ++i)
            if (std::memcmp(&palette[4 * i], colour, 4) == 0)
                return true;
        return false;
    };
    // Steps red by 8, one unit of a 5-bit channel, with green and blue at 0. Red wraps from 248 to
    // 0 after 32 values, so the loop ends only because the sample's palette lacks at least one of
    // them.
    while (in_palette())
        colour[0] = static_cast<std::uint8_t>(colour[0] + 8);
    // Row 1 of an 18-pixel-wide picture, column 5: pixel 23, byte 92. Just this pixel changes, so
    // the counts below are 1.
    std::memcpy(&rgba[4 * (18 + 5)], colour, 4);
    ASSERT_EQ(ar2bmp_edit_rgba(edit.get(), 2, 18, 9, rgba.data(), 4 * 18), AR2BMP_OK);
    ASSERT_EQ(ar2bmp_edit_put(edit.get(), 0), AR2BMP_NOT_PUT);
    auto r = sized<ar2bmp_put_result>();
    ASSERT_EQ(ar2bmp_edit_result(edit.get(), 0, &r), AR2BMP_OK);
    EXPECT_EQ(r.problem, AR2BMP_PROBLEM_NOT_IN_PALETTE);
    EXPECT_EQ(r.pixels_not_in_palette, 1u);
    // Fatal, because missing[0] is read next.
    ASSERT_EQ(r.missing_count, 1u);
    EXPECT_EQ(r.missing[0].x, 5u);
    EXPECT_EQ(r.missing[0].y, 1u);
    // The missing colour is reported in 15-bit form with red in the low five bits: a red of 16
    // gives 2, and green and blue add nothing.
    EXPECT_EQ(r.missing[0].colour, colour[0] >> 3u);
    // The refused put left the picture in the edit, so it can be put again with another option
    // without being added anew.
    ASSERT_EQ(ar2bmp_edit_put(edit.get(), AR2BMP_PUT_MAP_COLOURS), AR2BMP_OK);
    ASSERT_EQ(ar2bmp_edit_result(edit.get(), 0, &r), AR2BMP_OK);
    EXPECT_EQ(r.problem, AR2BMP_PROBLEM_NONE);
    EXPECT_EQ(r.pixels_mapped, 1u);
    // The colour is in no entry, so even the nearest one lies some distance away; 0 would mean an
    // exact match.
    EXPECT_GT(r.largest_distance, 0);
}

} // namespace
