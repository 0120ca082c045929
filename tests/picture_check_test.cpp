// The encoder's one check of caller-built pictures: a table of pictures at and past each
// rule, each checked, then written by both writers into spans of exactly the size given (so
// that AddressSanitizer sees any read past them); and file_sink on streams it cannot use.
#include "ar2bmp/ar2bmp.h"
#include "ar2bmp/edit.h"
#include "tests/fixture.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <set>
#include <string>

namespace {

using ar2bmp::status;

// Each row describes a picture by numbers alone, and the table test builds spans of just those
// lengths, so a row can state a buffer that is too short, too long or missing. One status per
// format serves twice: check_picture has to return it, and so does the writer of that format. The
// two statuses differ only for a picture without rows, which is a valid BMP but an empty_picture
// as PNG.
struct check_case {
    const char *what;
    std::uint32_t width, height;
    int bits;
    // Stated apart from the dimensions so that the two can disagree: 24-bit pixels take two bytes
    // here, so 4 x 4 needs 32, and the row that is one byte short gives 31.
    std::size_t pixel_bytes;  // the pixel span's length
    std::size_t palette_size; // entries
    status bmp, png;          // what check_picture says for each format
};

// row_bytes * height for each picture, unless the case is about a short span.
const check_case cases[] = {
    {"24-bit 640 x 480 fills the pixel buffer", 640, 480, 24, 2 * 640 * 480, 0, status::ok,
     status::ok},
    {"24-bit 640 x 481", 640, 481, 24, 2 * 640 * 481, 0, status::picture_too_large,
     status::picture_too_large},
    {"24-bit 1000 x 1000", 1000, 1000, 24, 2 * 1000 * 1000, 0, status::picture_too_large,
     status::picture_too_large},
    {"24-bit 65535 x 1, the widest row", 65535, 1, 24, 2 * 65535, 0, status::ok, status::ok},
    {"24-bit 65536 x 1", 65536, 1, 24, 2 * 65536, 0, status::picture_too_large,
     status::picture_too_large},
    {"24-bit 100000 x 1", 100000, 1, 24, 2 * 100000, 0, status::picture_too_large,
     status::picture_too_large},
    {"24-bit 4 x 4, one byte short", 4, 4, 24, 31, 0, status::pixels_short, status::pixels_short},
    {"24-bit 4 x 4, no pixels at all", 4, 4, 24, 0, 0, status::pixels_short, status::pixels_short},
    {"24-bit 4 x 4, more pixels than needed", 4, 4, 24, 40, 0, status::ok, status::ok},
    {"24-bit 0 x 0", 0, 0, 24, 0, 0, status::ok, status::empty_picture},
    {"24-bit 7 x 0", 7, 0, 24, 0, 0, status::ok, status::empty_picture},
    {"8-bit 1 x 65535, the most rows", 1, 65535, 8, 65535, 256, status::ok, status::ok},
    {"8-bit 1 x 65536", 1, 65536, 8, 65536, 256, status::picture_too_large,
     status::picture_too_large},
    {"8-bit 131070 x 1, the widest the archives hold", 131070, 1, 8, 131070, 256, status::ok,
     status::ok},
    {"8-bit 196606 x 1", 196606, 1, 8, 196606, 256, status::picture_too_large,
     status::picture_too_large},
    {"8-bit with 255 colours", 4, 4, 8, 16, 255, status::palette_mismatch,
     status::palette_mismatch},
    {"8-bit with 16 colours", 4, 4, 8, 16, 16, status::palette_mismatch, status::palette_mismatch},
    {"8-bit with 257 colours", 4, 4, 8, 16, 257, status::palette_mismatch,
     status::palette_mismatch},
    {"4-bit 262140 x 1, the widest the archives hold", 262140, 1, 4, 131070, 16, status::ok,
     status::ok},
    {"4-bit 6 x 2", 6, 2, 4, 6, 16, status::ok, status::ok},
    {"4-bit 5 x 2, odd width", 5, 2, 4, 6, 16, status::odd_width, status::odd_width},
    {"4-bit with 256 colours", 6, 2, 4, 6, 256, status::palette_mismatch, status::palette_mismatch},
    {"4-bit with no palette", 6, 2, 4, 6, 0, status::palette_mismatch, status::palette_mismatch},
    {"4-bit, one byte short", 6, 2, 4, 5, 16, status::pixels_short, status::pixels_short},
    {"bits 16", 4, 4, 16, 32, 0, status::bad_bits, status::bad_bits},
    {"bits 0", 4, 4, 0, 32, 0, status::bad_bits, status::bad_bits},
    {"bits 1", 8, 1, 1, 1, 2, status::bad_bits, status::bad_bits},
    {"huge width and height, no pixels", 0xFFFFFFFF, 0xFFFFFFFF, 24, 0, 0,
     status::picture_too_large, status::picture_too_large},
};

} // namespace

TEST(PictureCheck, EveryRuleHoldsAtTheEncodersEntry) {
    // One encoder serves all the rows, so anything a refused or very large picture left behind in
    // it would show in the rows after it.
    ar2bmp::encoder encoder;
    for (const check_case &c : cases) {
        SCOPED_TRACE(c.what);
        // Spans of exactly the stated size, on the heap, where a read past them is seen.
        bytes pixels = test_bytes(c.pixel_bytes, 7);
        // A size of 0 gives an empty palette, which is what the 24-bit rows need and what the
        // 4-bit row without a palette is refused for.
        colours15 palette = test_colours(c.palette_size, 9);
        ar2bmp::picture p;
        p.width = c.width;
        p.height = c.height;
        p.bits = c.bits;
        // The spans only point into pixels and palette, so both vectors have to stay unchanged
        // until the last writer below has run.
        p.pixels = std::span<const std::uint8_t>(pixels.data(), pixels.size());
        p.palette = std::span<const std::uint16_t>(palette.data(), palette.size());
        EXPECT_EQ(ar2bmp::check_picture(p, ar2bmp::file_format::bmp), c.bmp);
        EXPECT_EQ(ar2bmp::check_picture(p, ar2bmp::file_format::png), c.png);
        bytes out;
        ar2bmp::memory_sink sink(out);
        // The writer is called even for pictures the check has just refused: it has to refuse them
        // by itself, with the same status.
        EXPECT_EQ(encoder.write_bmp(p, sink), c.bmp);
        // Pictures without rows take this branch too, since BMP accepts them; their output must
        // still have the size bmp_size gives and be well formed.
        if (c.bmp == status::ok) {
            EXPECT_EQ(out.size(), ar2bmp::bmp_size(p));
            EXPECT_EQ(bitmap_problem(out), "");
        } else {
            EXPECT_TRUE(out.empty());
        }
        // The PNG goes through the same sink into the same vector. Without this the bitmap's bytes
        // would still be there, and the emptiness check below would fail for a refused PNG.
        out.clear();
        EXPECT_EQ(encoder.write_png(p, sink), c.png);
        // Compares two truths at once: output is there exactly when the PNG was accepted. A 7 x 0
        // picture, written as a bitmap just before, must leave nothing here.
        EXPECT_EQ(out.empty(), c.png != status::ok);
    }
}

TEST(PictureCheck, RefusedPicturesAreRefusedFirst) {
    ar2bmp::picture p;
    // A depth of 7 would be refused as bad_bits if the fields were looked at first, so getting
    // status::refused shows that the refusal text takes precedence over them.
    p.bits = 7;
    p.refusal = "too large for the pixel buffer";
    EXPECT_EQ(ar2bmp::check_picture(p, ar2bmp::file_format::bmp), status::refused);
    EXPECT_EQ(ar2bmp::check_picture(p, ar2bmp::file_format::png), status::refused);
}

TEST(PictureCheck, EveryStatusHasItsOwnText) {
    std::set<std::string> texts;
    // Counts through the enumerators by value, which works only while they run from 0 without gaps
    // and out_of_memory stays the last; a status added after it would not be visited.
    for (int s = 0; s <= static_cast<int>(status::out_of_memory); ++s)
        texts.insert(ar2bmp::status_text(static_cast<status>(s)));
    // The set drops duplicates, so two statuses that share a text make it smaller than the number
    // of statuses.
    EXPECT_EQ(texts.size(), static_cast<std::size_t>(status::out_of_memory) + 1);
}

// A status's message is the words of what failed where it has them, else the status's text.
TEST(Messages, WhatFailedGivesItsOwnWordsForItsStatus) {
    ar2bmp::picture refused;
    refused.refusal = "compressed picture larger than the pixel buffer";
    // The signature of a GIF, which the reader recognises as neither of its formats; this gets a
    // reason written by the reader itself instead of one made up here.
    const std::uint8_t not_a_picture[] = {'G', 'I', 'F', '8', '9', 'a'};
    ar2bmp::picture_file file;
    ASSERT_EQ(ar2bmp::read_picture_file(not_a_picture, file), status::bad_picture_file);
    // The table below expects this reason word for word, and an empty one would turn that row into
    // a test of the fallback.
    ASSERT_FALSE(file.reason.empty());
    ar2bmp::put_result put;
    put.why = status::size_mismatch;
    put.reason = "is 32 x 16, the new picture 30 x 16";
    ar2bmp::put_result no_reason;
    // This one has a status but no words, so its row expects the status's general text.
    no_reason.why = status::check_failed;
    // The rows hold bare pointers into refused, file and put, which therefore must not change
    // before the loop ends. A message asked for with a temporary argument is read only after that
    // temporary is gone, so it must not point into it.
    const struct {
        const char *got;
        const char *expected;
    } cases[] = {
        {ar2bmp::message(status::refused, refused), refused.refusal},
        {ar2bmp::message(status::refused, ar2bmp::owned_picture(refused)), refused.refusal},
        {ar2bmp::message(status::empty_picture, refused),
         ar2bmp::status_text(status::empty_picture)},
        {ar2bmp::message(status::refused, ar2bmp::picture{}), ar2bmp::status_text(status::refused)},
        {ar2bmp::message(status::bad_picture_file, file), file.reason.c_str()},
        {ar2bmp::message(status::write_failed, file), ar2bmp::status_text(status::write_failed)},
        {ar2bmp::message(put.why, put), put.reason.c_str()},
        {ar2bmp::message(status::ok, put), ar2bmp::status_text(status::ok)},
        {ar2bmp::message(status::does_not_fit, put), ar2bmp::status_text(status::does_not_fit)},
        {ar2bmp::message(no_reason.why, no_reason), ar2bmp::status_text(status::check_failed)},
    };
    // Compares characters, not addresses. The rows with write_failed and does_not_fit pass objects
    // that do have a reason, but for another status, so the general text is expected.
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_STREQ(cases[i].got, cases[i].expected) << "case " << i;
}

TEST(FileSink, NullStreamAndSecondCloseFailWithoutCrashing) {
    ar2bmp::file_sink none(nullptr);
    const std::uint8_t byte = 1;
    EXPECT_FALSE(none.write(&byte, 1));
    // Closing a sink that never had a stream is a failure, not a success with nothing to do, and
    // it stays one when repeated.
    EXPECT_EQ(none.close(), status::write_failed);
    EXPECT_EQ(none.close(), status::write_failed);

    // The temporary file is removed by the C library once its stream is closed, which sink.close()
    // does below; the test must not close it a second time.
    std::FILE *file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    ar2bmp::file_sink sink(file);
    EXPECT_TRUE(sink.write(&byte, 1));
    EXPECT_EQ(sink.close(), status::ok);
    EXPECT_EQ(sink.close(), status::write_failed); // the stream is gone: nothing to close
    EXPECT_FALSE(sink.write(&byte, 1));
}

TEST(FileSink, EncoderIntoANullStreamReportsAWriteFailure) {
    ar2bmp::encoder encoder;
    // 32 zero bytes, enough for 4 x 4 at two bytes a pixel. The depth stays at its default, and
    // the picture has to pass the check, or the writers would return its status and never reach
    // the sink.
    bytes pixels(2 * 4 * 4);
    ar2bmp::picture p;
    p.width = 4;
    p.height = 4;
    p.pixels = pixels;
    ar2bmp::file_sink none(nullptr);
    EXPECT_EQ(encoder.write_bmp(p, none), status::write_failed);
    EXPECT_EQ(encoder.write_png(p, none), status::write_failed);
    EXPECT_EQ(none.close(), status::write_failed);
}
