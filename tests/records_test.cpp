// Every record kind end to end: archives the fixture assembles, run through the built tool,
// and the bitmaps it wrote read back and compared with the models byte for byte.
#include "tests/e2e.h"

#include <algorithm>
#include <functional>
#include <gtest/gtest.h>
#include <iterator>

namespace {

// Builds archives in memory along with the bitmaps they must yield, and compares those with what
// the tool writes. The entries of archive_cases fill both sides for the first test, with the
// expected side coming from the fixture's model functions; the second test pins that model to
// bytes worked out by hand. The last two tests run the tool directly because they also check file
// names and messages at the size limits. concat joins records without padding, while archive_of
// starts each one on a 2048-byte sector.
bytes concat(std::initializer_list<bytes> parts) {
    bytes out;
    for (const bytes &p : parts)
        append(out, p);
    return out;
}

// A frame is 320 * 224 * 2 = 143,360 bytes, exactly 70 sectors, so another record can follow it
// without padding.
colours15 frame_colours(std::uint32_t seed) {
    return test_colours(320 * 224, seed);
}

// A frame whose first two bytes match no signature.
bytes plain_frame(std::uint32_t seed, colours15 *colours) {
    *colours = frame_colours(seed);
    (*colours)[0] = 0x1234;
    // The record is built after the first colour is set, so it agrees with the colours the caller
    // uses for the expected bitmap.
    return raw_frame_record(*colours);
}

// A record and the bitmap expected from it, both made from the same palette and indices.
struct picture {
    bytes record;
    bytes bitmap;
};

// A compressed picture of w units by h rows; depth 8 gives 16 colours.
picture compressed(unsigned w, unsigned h, unsigned depth, bool stored_palette, bool stored_pixels,
                   std::uint32_t seed) {
    colours15 palette = test_colours(256, seed);
    palette[0] = 0x7FFF; // a stored palette must not start with the compressed marker
    // One unit is two bytes of indices: two pixels at 256 colours, four at 16.
    bytes indices = test_bytes(2 * std::size_t{w} * h, seed + 1, seed % 2 ? 256 : 6);
    // The first index is kept off 0x43 by the same rule as the palette's first colour. It has to
    // change before the return below, where both the record and the bitmap are made from it.
    if (!indices.empty() && indices[0] == 0x43)
        indices[0] = 0x44;
    bool sixteen = depth == 8;
    // A depth other than 8 gives 256 colours, as depth 0 does in one case. For example, 13 units
    // are 52 pixels wide at depth 8, and 21 units are 42 wide at depth 4.
    return {picture_of(depth, palette, indices, w, h, stored_palette, stored_pixels),
            indexed_bitmap(sixteen ? 4 * w : 2 * w, h, sixteen ? 16 : 256, palette, indices)};
}

// build receives an empty archive and an empty list and fills both. A failed ASSERT inside it
// leaves only the lambda, so the comparison still runs on whatever was filled by then.
struct archive_case {
    const char *name;
    std::function<void(bytes &archive, std::vector<bytes> &bitmaps)> build;
};

const archive_case archive_cases[] = {
    {"empty file", [](bytes &, std::vector<bytes> &) {}},
    {"two raw frames",
     [](bytes &a, std::vector<bytes> &b) {
         colours15 c0, c1;
         a = concat({plain_frame(1, &c0), plain_frame(2, &c1)});
         b = {rgb_bitmap(320, 224, c0), rgb_bitmap(320, 224, c1)};
     }},
    {"0x10 0x01 is a raw frame",
     [](bytes &a, std::vector<bytes> &b) {
         colours15 c = frame_colours(3);
         // Colours are stored low byte first, so the file opens with 0x10 0x01.
         c[0] = 0x0110;
         a = raw_frame_record(c);
         b = {rgb_bitmap(320, 224, c)};
     }},
    {"16-bit pictures of 3 x 2 and 6 x 5 need row padding",
     [](bytes &a, std::vector<bytes> &b) {
         // At three bytes a pixel the rows take 9 and 18 bytes, padded to 12 and 20.
         colours15 small = {0x001F, 0x03E0, 0x7C00, 0x7FFF, 0x8000, 0x1234};
         colours15 f = test_colours(30, 4);
         a = archive_of({sixteen_bit_record(3, 2, small), sixteen_bit_record(6, 5, f)});
         b = {rgb_bitmap(3, 2, small), rgb_bitmap(6, 5, f)};
     }},
    {"16-bit picture then raw frame share the numbering",
     [](bytes &a, std::vector<bytes> &b) {
         colours15 p = test_colours(100 * 50, 5), f;
         // 20 + 2 * 100 * 50 bytes: the next record starts five sectors on.
         a = archive_of({sixteen_bit_record(100, 50, p)});
         // The 10,020 bytes must already be padded to 10,240 here, because the plain append below
         // adds the frame with no padding of its own.
         EXPECT_EQ(a.size(), 5u * 2048);
         append(a, plain_frame(6, &f));
         b = {rgb_bitmap(100, 50, p), rgb_bitmap(320, 224, f)};
     }},
    {"0 x 0 picture gives a 54-byte bitmap, next record one sector on",
     [](bytes &a, std::vector<bytes> &b) {
         colours15 p = {0x4321};
         a = archive_of({sixteen_bit_record(0, 0, {}), sixteen_bit_record(1, 1, p)});
         b = {rgb_bitmap(0, 0, {}), rgb_bitmap(1, 1, p)};
     }},
    {"stand-alone pictures of 256 and 16 colours",
     [](bytes &a, std::vector<bytes> &b) {
         picture p256 = compressed(21, 9, 4, false, false, 7);
         picture p16 = compressed(13, 7, 8, true, false, 8);
         picture stored = compressed(10, 4, 0, false, true, 9);
         a = archive_of({p256.record, p16.record, stored.record});
         b = {p256.bitmap, p16.bitmap, stored.bitmap};
     }},
    {"depth 8 and depth 4 of one pixel block: 64 x 32 at 16 colours, 32 x 32 at 256",
     [](bytes &a, std::vector<bytes> &b) {
         // The same seed gives both pictures the same 16 * 32 * 2 = 1024 index bytes; only the
         // depth decides whether they are read as half-byte or whole-byte pixels.
         picture p16 = compressed(16, 32, 8, false, false, 10);
         picture p256 = compressed(16, 32, 4, false, false, 10);
         a = archive_of({p16.record, p256.record});
         b = {p16.bitmap, p256.bitmap};
         EXPECT_EQ(get_u32(b[0], 18), 64u);
         EXPECT_EQ(get_u32(b[1], 18), 32u);
     }},
    {"container with a skipped item, then a 16-bit picture",
     [](bytes &a, std::vector<bytes> &b) {
         picture first = compressed(8, 8, 4, false, false, 11);
         picture third = compressed(5, 6, 8, false, true, 12);
         colours15 p = test_colours(4, 13);
         // The middle item yields no bitmap, so the expected list goes straight from the first
         // item to the third. The 16-bit picture shows that the walk carries on after the
         // container.
         a = archive_of({container_of({first.record, {0x42, 0x00, 0x01}, third.record}),
                         sixteen_bit_record(2, 2, p)});
         b = {first.bitmap, third.bitmap, rgb_bitmap(2, 2, p)};
     }},
    {"container item 0x90 0x07 is a picture, a record 0x90 0x07 a raw frame",
     [](bytes &a, std::vector<bytes> &b) {
         picture item = compressed(6, 6, 4, false, false, 14);
         // The same altered bytes are used twice, so only their place, inside a container or on
         // their own, can make the difference.
         item.record[1] = 0x07;
         bytes record = item.record;
         colours15 f(320 * 224);
         // Read as a frame, the record's own bytes become the first pixels, low byte first, and
         // the rest of the 143,360 bytes read as zeros.
         for (std::size_t i = 0; i < f.size(); ++i)
             f[i] = static_cast<std::uint16_t>(
                 i * 2 + 1 < record.size() ? record[2 * i] | record[2 * i + 1] << 8 : 0);
         a = archive_of({container_of({item.record}), record});
         b = {item.bitmap, rgb_bitmap(320, 224, f)};
     }},
    {"container of no items moves on by its length entry",
     [](bytes &a, std::vector<bytes> &b) {
         bytes empty = {0x61, 0x72, 0x30, 0, 0, 0, 0, 0};
         // The length 6149 rounds up to four sectors, so the next record is looked for at 8192.
         // With no items, this entry is the whole table.
         append_u24(empty, 3 * 2048 + 5);
         empty.push_back(0);
         colours15 p = {0x1111};
         a = empty;
         a.resize(4 * 2048, 0x10); // records at 2048 and 4096 would be 16-bit pictures
         append(a, sixteen_bit_record(1, 1, p));
         b = {rgb_bitmap(1, 1, p)};
     }},
    {"container whose length entry is 0 moves on one sector",
     [](bytes &a, std::vector<bytes> &b) {
         picture item = compressed(4, 4, 4, false, false, 15);
         bytes c = container_of({item.record});
         // The table starts at byte 8 with four bytes an entry, so after one item's offset the
         // length is at 12, held in three bytes. The item must still come out although the length
         // is 0.
         c[12] = c[13] = c[14] = 0;
         colours15 p = {0x2222};
         a = archive_of({c, sixteen_bit_record(1, 1, p)});
         b = {item.bitmap, rgb_bitmap(1, 1, p)};
     }},
    {"stand-alone picture of 8 + 524 + 900 bytes takes one sector",
     [](bytes &a, std::vector<bytes> &b) {
         colours15 palette = test_colours(256, 16);
         palette[0] = 0;
         bytes indices = test_bytes(2 * 6 * 74, 17);
         indices[0] = 0;
         bytes pixel_block = stored_block(indices, 6, 74); // 12 + 888 = 900 bytes
         ASSERT_EQ(pixel_block.size(), 900u);
         bytes record = compressed_picture(4, stored_block(palette_bytes(palette)), pixel_block);
         // The 1432 bytes fit in one sector, so the walk must find the next record at 2048.
         ASSERT_EQ(record.size(), 8u + 524 + 900);
         colours15 p = {0x3333};
         a = archive_of({record, sixteen_bit_record(1, 1, p)});
         b = {indexed_bitmap(12, 74, 256, palette, indices), rgb_bitmap(1, 1, p)};
     }},
};

TEST(Records, EveryKindBecomesTheModelledBitmaps) {
    for (const archive_case &c : archive_cases) {
        // Puts the case's name into failures reported from inside expect_bitmaps.
        SCOPED_TRACE(c.name);
        bytes archive;
        std::vector<bytes> bitmaps;
        c.build(archive, bitmaps);
        expect_bitmaps(archive, bitmaps);
    }
}

TEST(Records, HandCheckedBitmapBytes) {
    // 3 x 2: rows of 9 bytes padded to 12, bottom row first, blue-green-red.
    colours15 pixels = {0x001F, 0x03E0, 0x7C00, 0x7FFF, 0x8000, 0x0421};
    // The file size 78 is 54 header bytes plus two rows of 12; width 3, height 2, one plane and 24
    // bits follow.
    bytes expected = {'B', 'M', 78, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0,  40,
                      0,   0,   0,  3, 0, 0, 0, 2, 0, 0, 0,  1, 0, 24, 0};
    expected.resize(54, 0);
    // Each five-bit channel is moved up by three bits, so 31 becomes 0xF8 and 1 becomes 0x08. The
    // low five bits are red, which puts 0x001F last in its triple, and bit 15 is dropped, so
    // 0x8000 is black.
    append(expected, {0xF8, 0xF8, 0xF8, 0, 0,    0, 0x08, 0x08, 0x08, 0, 0, 0,
                      0,    0,    0xF8, 0, 0xF8, 0, 0xF8, 0,    0,    0, 0, 0});
    // The model is checked before the tool, so a failure shows which of the two is wrong.
    EXPECT_EQ(rgb_bitmap(3, 2, pixels), expected) << "the model itself";
    expect_bitmaps(archive_of({sixteen_bit_record(3, 2, pixels)}), {expected});

    // 16 colours, 4 x 1 from one unit: the byte 0x21 is written 0x12, entry 0x03E0 as
    // 00 F8 00 00, only 16 table entries, colours used 16.
    colours15 palette(256, 0);
    palette[1] = 0x03E0;
    // Entry 16 lies just past a 16-colour table and must not reach the file; the size check below
    // would catch a longer table.
    palette[16] = 0x7FFF;
    // The record keeps the left pixel in the low half of a byte and the bitmap in the high half:
    // pixels 1, 2, 3, 0 are 21 03 here and 12 30 there.
    bytes indices = {0x21, 0x03};
    bytes indexed = indexed_bitmap(4, 1, 16, palette, indices);
    ASSERT_EQ(indexed.size(), 54u + 64 + 4);
    EXPECT_EQ(get_u32(indexed, 10), 118u);
    EXPECT_EQ(get_u32(indexed, 46), 16u);
    // Entry 1 is at 54 + 4 = 58, and the pixels start after 16 entries at 54 + 64 = 118.
    EXPECT_EQ(bytes(indexed.begin() + 58, indexed.begin() + 62), bytes({0x00, 0xF8, 0x00, 0x00}));
    EXPECT_EQ(bytes(indexed.begin() + 118, indexed.end()), bytes({0x12, 0x30, 0, 0}));
    bytes record =
        compressed_picture(8, stored_block(palette_bytes(palette)), stored_block(indices, 1, 1));
    expect_bitmaps(archive_of({record}), {indexed});
}

TEST(Records, SizeLimitOfTheArchiveBuffer) {
    // The first size is the largest accepted. One byte more and the file is skipped with a
    // message, yet the status stays 0 and the file is still listed on standard output.
    for (std::size_t size : {std::size_t{2867200}, std::size_t{2867201}}) {
        SCOPED_TRACE(size);
        workspace ws = make_workspace();
        colours15 f;
        bytes archive = plain_frame(20, &f);
        // The filler matches no signature either, so everything after the first frame is read as
        // 19 more raw frames.
        archive.resize(size, 0x55);
        write_file(ws.data + "BIG.ARC", archive);
        run_result r = run_tool(ws, {ws.data + "BIG.ARC"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, ws.data + "BIG.ARC\n");
        if (size == 2867200) {
            EXPECT_EQ(bitmaps_in(ws.bin).size(), 20u); // 2867200 / 143360 raw frames
            EXPECT_TRUE(read_file(ws.bin + "BIG00.BMP") == rgb_bitmap(320, 224, f));
            EXPECT_EQ(r.err, "");
        } else {
            EXPECT_TRUE(bitmaps_in(ws.bin).empty());
            EXPECT_EQ(r.err,
                      "ar2bmp: " + ws.data + "BIG.ARC: skipped: larger than 2867200 bytes\n");
        }
    }
}

TEST(Records, PicturesTooLargeForTheBuffersAreRefusedButNumbered) {
    colours15 p = {0x0001, 0x0002};
    colours15 black(256, 0);
    // Exactly fills the pixel buffer: 2 * 640 * 720 = 921,600 bytes, of which the decode
    // buffer holds 921,588 after its 12 header bytes; the last 12 read as zeros.
    bytes full(921600, 0x5A);
    bytes full_indices = full;
    std::fill(full_indices.end() - 12, full_indices.end(), 0);
    // Each record at the offset where the walk will look for it: the first claims
    // 20 + 2 * 640 * 481 bytes, which end in sector 300.
    const bytes records[] = {
        // 3 * W * H passes 921,600.
        sixteen_bit_record(640, 481, {}),
        // A pixel block claiming 65535 x 65535 units.
        compressed_picture(4, stored_block({}), stored_block({}, 0xFFFF, 0xFFFF)),
        // 7 x 65535 units: 917,490 bytes fit, though rows padded from 14 to 16 bytes would
        // not; the bytes the block never produced are zeros.
        compressed_picture(8, stored_block({}), stored_block({}, 7, 0xFFFF)),
        compressed_picture(4, stored_block(palette_bytes(black)), stored_block(full, 640, 720)),
        sixteen_bit_record(2, 1, p),
        // Exactly fits; its pixels lie past the end of the file and read as zeros.
        sixteen_bit_record(640, 480, {}),
    };
    bytes archive;
    std::size_t offset = 0;
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < std::size(records); ++i) {
        // The first record claims 20 + 615,680 = 615,700 bytes though only its header is written,
        // so the walk goes on at 301 * 2048 = 616,448. The other records are stepped over by the
        // bytes they really hold, whatever their headers claim, and so follow on the next sector.
        offset = i == 1 ? 301 * 2048 : (archive.size() + 2047) / 2048 * 2048;
        offsets.push_back(offset);
        archive.resize(offset, 0);
        append(archive, records[i]);
    }
    workspace ws = make_workspace();
    write_file(ws.data + "R.ARC", archive);
    run_result r = run_tool(ws, {ws.data + "R.ARC"});
    EXPECT_EQ(r.status, 0);
    // The two refused pictures use up numbers 00 and 01, so the first file written is R02.
    EXPECT_EQ(bitmaps_in(ws.bin),
              std::vector<std::string>({"R02.BMP", "R03.BMP", "R04.BMP", "R05.BMP"}));
    // At depth 8 seven units make 28 pixels, or 14 bytes a row. The empty palette block reads as
    // zeros too, so every colour is black.
    EXPECT_TRUE(read_file(ws.bin + "R02.BMP") ==
                indexed_bitmap(28, 65535, 16, black, bytes(2 * 7 * 65535, 0)));
    EXPECT_TRUE(read_file(ws.bin + "R03.BMP") ==
                indexed_bitmap(1280, 720, 256, black, full_indices));
    EXPECT_TRUE(read_file(ws.bin + "R04.BMP") == rgb_bitmap(2, 1, p));
    EXPECT_TRUE(read_file(ws.bin + "R05.BMP") == rgb_bitmap(640, 480, colours15(640 * 480, 0)));
    std::string note = "ar2bmp: " + ws.data + "R.ARC: picture at offset ";
    // Comparing the whole of standard error also shows that pictures with missing data are written
    // without a message.
    EXPECT_EQ(r.err, note + "0 (0x0) not written: 16-bit picture larger than the pixel buffer\n" +
                         note +
                         "616448 (0x96800) not written: compressed picture larger than the "
                         "pixel buffer\n");
}

} // namespace
