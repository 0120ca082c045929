// The archive editor on archives assembled here: every record kind, containers with items that
// are not pictures, items under several numbers, an item that is also a record of its own,
// pictures that do not fit and shorter ones that need padding. After every put the new archive
// is walked by the extractor and compared with the old one picture by picture and byte by byte.
#include "ar2bmp/ar2bmp.h"
#include "ar2bmp/edit.h"
#include "archive/block_decoder.h"
#include "archive/edit_layout.h"
#include "tests/fixture.h"
#include "tests/keep_pictures.h"

#include <algorithm>
#include <gtest/gtest.h>

#include <map>
#include <tuple>

namespace {

// Walks the archive with a new extractor. A failed walk is recorded as a test failure but does not
// stop the caller, which then gets the pictures delivered up to that point and may index past
// them.
std::vector<ar2bmp::owned_picture> pictures_of(const bytes &archive) {
    ar2bmp::extractor ex;
    keep_pictures sink;
    EXPECT_EQ(ex.extract(archive, sink), ar2bmp::status::ok);
    return sink.pictures;
}

// What one put gave. The archive is empty when the result is not_put, and the report's entries
// stand in the order of the replacements, not of the picture numbers.
struct put_outcome {
    ar2bmp::status result;
    bytes archive;
    ar2bmp::put_report report;
};

// Uses a new editor for each call, so that no state of an earlier put can influence the outcome;
// OneEditorServesManyPuts relies on this for its reference results.
put_outcome put(const bytes &archive, const std::vector<ar2bmp::replacement> &replacements) {
    ar2bmp::archive_editor editor;
    put_outcome o;
    o.result = editor.put(archive, replacements, o.archive, o.report);
    return o;
}

// The number is given apart from the picture and p.number is ignored, so a test can put an edited
// copy of picture 0 under number 1.
ar2bmp::replacement replace(int number, const ar2bmp::owned_picture &p) {
    ar2bmp::replacement r;
    r.number = number;
    r.image = p.view();
    return r;
}

// Pictures, offsets, kinds and sizes as before, except the numbers in changed, which must
// equal their new pictures; the size is the same.
void expect_walk(const bytes &before, const bytes &after,
                 const std::map<int, const ar2bmp::owned_picture *> &changed) {
    // A failed ASSERT leaves this helper only, not the calling test, which goes on with its next
    // check.
    ASSERT_EQ(before.size(), after.size());
    std::vector<ar2bmp::owned_picture> old_pictures = pictures_of(before);
    std::vector<ar2bmp::owned_picture> new_pictures = pictures_of(after);
    ASSERT_EQ(old_pictures.size(), new_pictures.size());
    for (std::size_t i = 0; i < old_pictures.size(); ++i) {
        const ar2bmp::owned_picture &a = old_pictures[i];
        const ar2bmp::owned_picture &b = new_pictures[i];
        SCOPED_TRACE("picture " + std::to_string(i));
        EXPECT_EQ(a.kind, b.kind);
        EXPECT_EQ(a.width, b.width);
        EXPECT_EQ(a.height, b.height);
        EXPECT_EQ(a.bits, b.bits);
        auto it = changed.find(static_cast<int>(i));
        // A number missing from the map must show its old picture. Numbers that share an item
        // therefore all have to be in the map, even when the put named just one of them.
        const ar2bmp::owned_picture &want = it == changed.end() ? a : *it->second;
        EXPECT_EQ(b.pixels, want.pixels);
        EXPECT_EQ(b.palette, want.palette);
        // Container items are left out because the editor may move them inside their container.
        // Any other unchanged picture must keep its offset, which shows that the records after an
        // edited one did not shift.
        if (it == changed.end() && a.kind != ar2bmp::picture_kind::container_item) {
            EXPECT_EQ(a.offset, b.offset);
        }
    }
}

// Bytes that differ lie in [begin, end) only.
void expect_changes_within(const bytes &before, const bytes &after, std::size_t begin,
                           std::size_t end) {
    ASSERT_EQ(before.size(), after.size());
    for (std::size_t i = 0; i < before.size(); ++i)
        if (i < begin || i >= end) {
            // Stops at the first stray byte; an EXPECT could report thousands of them after a
            // shifted record.
            ASSERT_EQ(before[i], after[i]) << "byte " << i;
        }
}

// The tail lengthens the content while w and h still describe the picture without it. The block
// thus takes more room than its picture needs, and a new encoding comes out shorter.
bytes stored_block_with_tail(const bytes &content, unsigned w, unsigned h, std::size_t tail) {
    bytes with_tail = content;
    with_tail.resize(content.size() + tail, 0x5A);
    return stored_block(with_tail, w, h);
}

// Bit 15 is cleared in every entry, so that a test decides by itself where it is set and can tell
// a kept bit from a changed one.
colours15 palette_of(std::uint32_t seed) {
    colours15 p = test_colours(256, seed);
    for (std::size_t i = 0; i < p.size(); ++i)
        p[i] = static_cast<std::uint16_t>(p[i] & 0x7FFF);
    return p;
}

// A container whose table lists items at the given offsets (from its start), entry N = length,
// with body bytes laid at those offsets; bytes between are 0xEE.
bytes container_at(const std::vector<std::pair<std::uint32_t, bytes>> &items,
                   const std::vector<std::uint32_t> &entries, std::uint32_t length) {
    // The head takes 8 bytes and each entry 4, entry N included, so N entries end at 8 + 4 * (N +
    // 1): 16 for one entry, 24 for three. Items must start at or after that point, or they
    // overwrite the table. Entries are written as given and may point past the container.
    bytes out = {0x61, 0x72, 0x30, 0x07};
    append_u16(out, static_cast<unsigned>(entries.size()));
    append_u16(out, 0x1234);
    for (std::uint32_t e : entries) {
        append_u24(out, e);
        out.push_back(0xCC);
    }
    append_u24(out, length);
    out.push_back(0xCD);
    // A length below the end of the table would cut the table off here. An item that reaches past
    // the length makes the container longer below, while entry N keeps the given value.
    out.resize(length, 0xEE);
    for (const auto &[at, body] : items) {
        if (out.size() < at + body.size())
            out.resize(at + body.size(), 0xEE);
        std::copy(body.begin(), body.end(), out.begin() + at);
    }
    return out;
}

// The bytes the block at pos expands to as a reader without bounds of its own decodes it:
// the 12 header bytes and the whole operation stream (or a stored block's whole size).
std::size_t full_expansion(const bytes &archive, std::size_t pos) {
    std::size_t size = archive.at(pos) | archive.at(pos + 1) << 8 | archive.at(pos + 2) << 16;
    if (archive.at(pos + 12) != 0x43)
        return size;
    unsigned stride = archive.at(pos + 14) | archive.at(pos + 15) << 8;
    std::size_t length =
        archive.at(pos + 16) | archive.at(pos + 17) << 8 | archive.at(pos + 18) << 16;
    bytes header(archive.begin() + static_cast<long>(pos),
                 archive.begin() + static_cast<long>(pos) + 12);
    bytes stream(archive.begin() + static_cast<long>(pos) + 20,
                 archive.begin() + static_cast<long>(pos + 20 + length));
    return expand_stream(header, stream, stride).size();
}

// The length of the block at pos, as the walk finds the next one: the stored size, or the
// operation stream's end, rounded up to 4.
std::size_t block_length(const bytes &archive, std::size_t pos) {
    std::size_t size =
        archive.at(pos + 12) != 0x43
            ? archive.at(pos) | archive.at(pos + 1) << 8 | archive.at(pos + 2) << 16
            : 20 + (archive.at(pos + 16) | archive.at(pos + 17) << 8 | archive.at(pos + 18) << 16);
    return (size + 3) & ~std::size_t{3};
}

// Code written when a put's problems had a type of their own still compiles, meaning the
// statuses they became.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
static_assert(ar2bmp::put_result::problem::none == ar2bmp::status::ok);
static_assert(ar2bmp::put_result::problem::not_in_palette == ar2bmp::status::not_in_palette);
#pragma GCC diagnostic pop

// A picture put back as it was extracted must be recognised as no change. Encoding it again could
// give other bytes for the same pixels, and the comparison of the whole archives would then fail.
TEST(Edit, UnchangedPicturesKeepEveryByte) {
    bytes archive = sample_archive();
    std::vector<ar2bmp::owned_picture> pictures = pictures_of(archive);
    std::vector<ar2bmp::replacement> all;
    for (const ar2bmp::owned_picture &p : pictures)
        all.push_back(replace(p.number, p));
    put_outcome o = put(archive, all);
    ASSERT_EQ(o.result, ar2bmp::status::ok);
    EXPECT_EQ(o.archive, archive);
    ASSERT_EQ(o.report.pictures.size(), pictures.size());
    for (const ar2bmp::put_result &r : o.report.pictures)
        EXPECT_EQ(r.what, ar2bmp::put_result::change::unchanged) << r.number;
}

TEST(Edit, SixteenBitAndRawPicturesAreOverwrittenKeepingBit15) {
    colours15 small = test_colours(6 * 5, 3);
    // Every second word starts with bit 15 set, so that the checks below see both a set bit and a
    // clear one survive the overwrite.
    for (std::size_t i = 0; i < small.size(); i += 2)
        small[i] = static_cast<std::uint16_t>(small[i] | 0x8000);
    colours15 frame = test_colours(320 * 224, 4);
    bytes archive = archive_of({sixteen_bit_record(6, 5, small), raw_frame_record(frame)});
    std::vector<ar2bmp::owned_picture> pictures = pictures_of(archive);
    ar2bmp::owned_picture a = pictures[0], b = pictures[1];
    for (std::size_t k = 0; k < a.pixels.size(); k += 2) {
        a.pixels[k] = static_cast<std::uint8_t>(k);
        a.pixels[k + 1] = static_cast<std::uint8_t>(k % 2 == 0 ? 0x7F : 0xFF);
    }
    // 640 bytes are the first row of the frame, 320 pixels of 2 bytes.
    std::fill(b.pixels.begin(), b.pixels.begin() + 640, 0x11);
    put_outcome o = put(archive, {replace(0, a), replace(1, b)});
    ASSERT_EQ(o.result, ar2bmp::status::ok) << o.report.pictures[0].reason;
    EXPECT_EQ(o.report.pictures[0].what, ar2bmp::put_result::change::overwritten);
    std::vector<ar2bmp::owned_picture> after = pictures_of(o.archive);
    for (std::size_t k = 0; k < a.pixels.size(); k += 2) {
        unsigned old_word = pictures[0].pixels[k] | pictures[0].pixels[k + 1] << 8;
        unsigned new_word = after[0].pixels[k] | after[0].pixels[k + 1] << 8;
        unsigned given = a.pixels[k] | a.pixels[k + 1] << 8;
        EXPECT_EQ(new_word & 0x7FFF, given & 0x7FFF);
        EXPECT_EQ(new_word & 0x8000, old_word & 0x8000);
    }
    // The first record's pixels start at byte 20, and the frame starts at 2048 and is 320 * 224 *
    // 2 = 143360 bytes long. The last check of this test lowers the upper limit to 2048 + 640 =
    // 2688, because only the frame's first row was edited.
    expect_changes_within(archive, o.archive, 20, 2048 + 143360);
    EXPECT_TRUE(std::equal(archive.begin(), archive.begin() + 20, o.archive.begin()));
    expect_changes_within(archive, o.archive, 0, 2048 + 640);
}

TEST(Edit, PaletteFilesGoInIndexForIndexAndTrueColourByColour) {
    colours15 palette = palette_of(7);
    palette[200] = static_cast<std::uint16_t>(palette[3] | 0x8000); // 3 and 200 the same colour
    bytes indices = test_bytes(2 * 8 * 6, 5);
    bytes archive = archive_of(
        {picture_of(4, palette, indices, 8, 6, true, true), sixteen_bit_record(1, 1, {7})});
    std::vector<ar2bmp::owned_picture> pictures = pictures_of(archive);

    // Index for index: a 4-entry palette replaces entries 0-3, bit 15 kept.
    ar2bmp::owned_picture indexed = pictures[0];
    indexed.palette = {0x0001, palette[1], 0x0003, static_cast<std::uint16_t>(palette[3] | 0x8000)};
    for (std::uint8_t &i : indexed.pixels)
        i = static_cast<std::uint8_t>(i % 4);
    put_outcome o = put(archive, {replace(0, indexed)});
    ASSERT_EQ(o.result, ar2bmp::status::ok) << o.report.pictures[0].reason;
    EXPECT_EQ(o.report.pictures[0].palette_entries_changed, 2u);
    ar2bmp::owned_picture want = indexed;
    want.palette.assign(palette.begin(), palette.end());
    want.palette[0] = 0x0001;
    want.palette[2] = 0x0003;
    expect_walk(archive, o.archive, {{0, &want}});

    // True colour: each pixel keeps its index when that has its colour, else the lowest.
    ar2bmp::owned_picture rgb;
    rgb.width = pictures[0].width;
    rgb.height = pictures[0].height;
    rgb.bits = 24;
    bytes expected = pictures[0].pixels;
    for (std::uint32_t k = 0; k < rgb.width * rgb.height; ++k) {
        unsigned index = k % 3 == 0 ? 200 : pictures[0].pixels[k];
        std::uint16_t c = static_cast<std::uint16_t>(palette[index] & 0x7FFF);
        rgb.pixels.push_back(static_cast<std::uint8_t>(c & 0xFF));
        rgb.pixels.push_back(static_cast<std::uint8_t>(c >> 8));
        if (k % 3 == 0 && pictures[0].pixels[k] != 200)
            expected[k] = 3;
    }
    o = put(archive, {replace(0, rgb)});
    ASSERT_EQ(o.result, ar2bmp::status::ok) << o.report.pictures[0].reason;
    want = pictures[0];
    want.pixels = expected;
    expect_walk(archive, o.archive, {{0, &want}});

    // A colour that is not in the palette names its pixel.
    rgb.pixels[2 * (3 * rgb.width + 5)] ^= 0x01;
    rgb.pixels[2 * (3 * rgb.width + 5) + 1] = 0x7F;
    bool missing = true;
    for (std::uint16_t c : palette)
        missing = missing && (c & 0x7FFF) != (rgb.pixels[2 * (3 * rgb.width + 5)] |
                                              rgb.pixels[2 * (3 * rgb.width + 5) + 1] << 8);
    ASSERT_TRUE(missing);
    o = put(archive, {replace(0, rgb)});
    EXPECT_EQ(o.result, ar2bmp::status::not_put);
    EXPECT_TRUE(o.archive.empty());
    EXPECT_EQ(o.report.pictures[0].why, ar2bmp::status::not_in_palette);
    EXPECT_EQ(o.report.pictures[0].x, 5u);
    EXPECT_EQ(o.report.pictures[0].y, 3u);
}

// Editors and optimisers that reorder a palette, drop its unused entries or add one (ImageMagick
// adds white when its background is not among the colours) save the same picture: it keeps its
// record, however the file's palette is ordered and whatever entries no pixel uses.
TEST(Edit, AnIndexedFileThatShowsTheStoredPictureKeepsItsRecord) {
    bytes archive = sample_archive();
    std::vector<ar2bmp::owned_picture> pictures = pictures_of(archive);
    for (int n : {0, 1, 2}) { // container items of 256 and of 16 colours, a stand-alone picture
        const ar2bmp::owned_picture &p = pictures[static_cast<std::size_t>(n)];
        std::vector<unsigned> stored; // one index a pixel
        for (std::uint32_t y = 0; y < p.height; ++y)
            for (std::uint32_t x = 0; x < p.width; ++x) {
                unsigned byte = p.pixels[y * p.row_bytes() + (p.bits == 8 ? x : x / 2)];
                stored.push_back(p.bits == 8 ? byte : x % 2 == 0 ? byte & 0x0F : byte >> 4);
            }
        std::vector<unsigned> all(p.palette.size()), used;
        for (unsigned i = 0; i < all.size(); ++i)
            all[i] = i;
        for (unsigned i : all)
            if (std::find(stored.begin(), stored.end(), i) != stored.end())
                used.push_back(i);
        struct form {
            const char *name;
            std::vector<unsigned> entries; // the stored entry of each entry of the file's palette
            bool new_colour;               // and one more entry, of a colour not in the palette
        };
        const form forms[] = {
            {"reversed", {all.rbegin(), all.rend()}, false},
            {"unused entries dropped", used, false},
            {"unused entries dropped, reversed", {used.rbegin(), used.rend()}, false},
            {"unused entries dropped, a new colour after them", used, true},
            {"unused entries dropped, reversed, a new colour after them",
             {used.rbegin(), used.rend()},
             true},
        };
        for (const form &f : forms) {
            if (f.new_colour && used.size() == all.size())
                continue; // no room for another entry
            SCOPED_TRACE("picture " + std::to_string(n) + ", " + f.name);
            ar2bmp::owned_picture file;
            file.width = p.width;
            file.height = p.height;
            file.bits = 8;
            std::vector<unsigned> position(p.palette.size());
            for (std::size_t i = 0; i < f.entries.size(); ++i) {
                file.palette.push_back(
                    static_cast<std::uint16_t>(p.palette[f.entries[i]] & 0x7FFF));
                position[f.entries[i]] = static_cast<unsigned>(i);
            }
            std::uint16_t fresh = 0;
            while (std::any_of(p.palette.begin(), p.palette.end(),
                               [&](std::uint16_t c) { return (c & 0x7FFF) == fresh; }))
                ++fresh;
            if (f.new_colour)
                file.palette.push_back(fresh);
            for (unsigned i : stored)
                file.pixels.push_back(static_cast<std::uint8_t>(position[i]));
            put_outcome o = put(archive, {replace(n, file)});
            ASSERT_EQ(o.result, ar2bmp::status::ok) << o.report.pictures[0].reason;
            EXPECT_EQ(o.report.pictures[0].what, ar2bmp::put_result::change::unchanged);
            EXPECT_EQ(o.report.pictures[0].palette_entries_changed, 0u);
            EXPECT_EQ(o.archive, archive);
        }
    }
}

// A file in the stored palette's own order means the stored entries by its indices, also where
// two entries have one colour (a game may cycle one of them): a pixel moved from one to the
// other is an edit, though the picture looks the same.
TEST(Edit, AnIndexedFileInTheStoredPaletteOrderGoesInIndexForIndex) {
    bytes archive = sample_archive();
    const ar2bmp::owned_picture p = pictures_of(archive)[0]; // 256 colours, some twice
    ASSERT_EQ(p.bits, 8u);
    std::size_t pixel = p.pixels.size();
    unsigned other = 0;
    for (std::size_t at = 0; at < p.pixels.size() && pixel == p.pixels.size(); ++at)
        for (unsigned j = 0; j < p.palette.size(); ++j)
            if (j != p.pixels[at] &&
                (p.palette[j] & 0x7FFF) == (p.palette[p.pixels[at]] & 0x7FFF)) {
                pixel = at;
                other = j;
                break;
            }
    ASSERT_LT(pixel, p.pixels.size()) << "no pixel of a colour that two entries have";
    ar2bmp::owned_picture file;
    file.width = p.width;
    file.height = p.height;
    file.bits = 8;
    for (std::uint16_t c : p.palette)
        file.palette.push_back(static_cast<std::uint16_t>(c & 0x7FFF));
    file.pixels = p.pixels; // 8 bits a pixel: rows of width bytes
    file.pixels[pixel] = static_cast<std::uint8_t>(other);
    put_outcome o = put(archive, {replace(0, file)});
    ASSERT_EQ(o.result, ar2bmp::status::ok) << o.report.pictures[0].reason;
    EXPECT_NE(o.report.pictures[0].what, ar2bmp::put_result::change::unchanged);
    EXPECT_EQ(pictures_of(o.archive)[0].pixels[pixel], other);
}

TEST(Edit, FailuresNameWhatIsWrong) {
    bytes archive = sample_archive();
    std::vector<ar2bmp::owned_picture> pictures = pictures_of(archive);
    ar2bmp::owned_picture wide = pictures[3];
    wide.width += 1;
    wide.pixels.resize(2 * wide.width * wide.height);
    put_outcome o = put(archive, {replace(3, wide), replace(9, pictures[0])});
    EXPECT_EQ(o.result, ar2bmp::status::not_put);
    EXPECT_TRUE(o.archive.empty());
    ASSERT_EQ(o.report.pictures.size(), 2u);
    const ar2bmp::put_result &size = o.report.pictures[0];
    EXPECT_EQ(size.why, ar2bmp::status::size_mismatch);
    EXPECT_EQ(size.stored_width, 6u);
    EXPECT_EQ(size.new_width, 7u);
    EXPECT_EQ(size.reason, "is 6 x 5, the new picture 7 x 5");
    EXPECT_EQ(o.report.pictures[1].why, ar2bmp::status::unknown_number);

    ar2bmp::owned_picture broken = pictures[0];
    broken.pixels.pop_back();
    o = put(archive, {replace(0, broken)});
    EXPECT_EQ(o.report.pictures[0].why, ar2bmp::status::bad_picture);

    // The reason follows "picture N gets a new picture with".
    auto palette_picture = std::find_if(pictures.begin(), pictures.end(),
                                        [](const ar2bmp::owned_picture &p) { return p.bits == 8; });
    ASSERT_NE(palette_picture, pictures.end());
    ar2bmp::owned_picture past = *palette_picture;
    past.palette.resize(4);
    past.pixels.assign(past.pixels.size(), 0);
    past.pixels[1] = 7;
    o = put(archive, {replace(past.number, past)});
    EXPECT_EQ(o.report.pictures[0].reason,
              "gets a new picture with a pixel at (1, 0) of index 7, past its 4 palette entries");
}

TEST(Edit, StandAlonePictureReencodedEndsInTheSameSector) {
    // The old pixel block carries 1500 bytes past the picture, so that the record reaches into
    // a second sector: the new one, much shorter, must be padded to end there too.
    colours15 palette = palette_of(9);
    bytes indices = test_bytes(2 * 9 * 9, 6);
    bytes record = compressed_picture(4, stored_block(palette_bytes(palette)),
                                      stored_block_with_tail(indices, 9, 9, 1500));
    // The palette's 512 bytes, the 162 indices and the 1500 bytes of tail already make 2174, so
    // the record takes two sectors and the next one starts at 4096.
    ASSERT_GT(record.size(), 2048u);
    bytes archive = archive_of({record, sixteen_bit_record(1, 1, {1})});
    std::vector<ar2bmp::owned_picture> pictures = pictures_of(archive);
    ar2bmp::owned_picture edited = pictures[0];
    edited.pixels[0] ^= 0x55;
    put_outcome o = put(archive, {replace(0, edited)});
    ASSERT_EQ(o.result, ar2bmp::status::ok) << o.report.pictures[0].reason;
    EXPECT_EQ(o.report.pictures[0].what, ar2bmp::put_result::change::reencoded);
    // The room is counted in whole sectors up to the next record, not by the old record's length.
    // The new record would fit in one sector, but if it ended there the walk would look for the
    // next record at 2048 instead of 4096.
    EXPECT_EQ(o.report.pictures[0].available, 4096u);
    EXPECT_LT(o.report.pictures[0].needed, 2048u);
    expect_walk(archive, o.archive, {{0, &edited}});
    expect_changes_within(archive, o.archive, 0, 4096);
}

TEST(Edit, PictureThatDoesNotFitIsRefusedWithTheSizes) {
    colours15 palette = palette_of(10);
    bytes flat(2 * 32 * 30, 1);
    bytes record = picture_of(4, palette, flat, 32, 30, false, false);
    ASSERT_LT(record.size(), 2048u);
    // The record first in the archive, and after another one: its place is its own sector.
    for (int number : {0, 1}) {
        SCOPED_TRACE(number);
        std::vector<bytes> records = {record, sixteen_bit_record(1, 1, {1})};
        if (number == 1)
            records.insert(records.begin(), sixteen_bit_record(2, 1, {1, 2}));
        bytes archive = archive_of(records);
        ar2bmp::owned_picture noisy = pictures_of(archive)[static_cast<std::size_t>(number)];
        noisy.pixels = test_bytes(noisy.pixels.size(), 77);
        put_outcome o = put(archive, {replace(number, noisy)});
        EXPECT_EQ(o.result, ar2bmp::status::not_put);
        const ar2bmp::put_result &r = o.report.pictures[0];
        EXPECT_EQ(r.why, ar2bmp::status::does_not_fit);
        EXPECT_EQ(r.available, 2048u);
        EXPECT_GT(r.needed, 2048u);
        EXPECT_EQ(r.needed, 8 + r.palette_block + r.pixel_block);
        EXPECT_EQ(r.reason, "needs " + std::to_string(r.needed) + " bytes, its place has 2048, " +
                                std::to_string(r.needed - 2048) +
                                " too many (header 8, palette block " +
                                std::to_string(r.palette_block) + ", pixel block " +
                                std::to_string(r.pixel_block) + ")");
    }
}

// A stored palette block of one colour keeps its 524 bytes while the picture fits; a pixel
// block that no longer fits beside it takes the bytes a fresh encoding of the palette frees.
// Where even that is too little, the refusal says so with the shorter palette block.
TEST(Edit, ThePaletteBlockIsEncodedAnewToMakeRoomForThePixels) {
    colours15 palette(256, 0x1234);
    bytes record = picture_of(0, palette, bytes(2 * 32 * 25, 1), 32, 25, true, false);
    bytes archive = archive_of({record, sixteen_bit_record(1, 1, {1})});
    ar2bmp::owned_picture small = pictures_of(archive)[0];
    small.pixels[0] = 2;
    put_outcome o = put(archive, {replace(0, small)});
    ASSERT_EQ(o.result, ar2bmp::status::ok) << o.report.pictures[0].reason;
    EXPECT_EQ(o.report.pictures[0].palette_block, 524u); // kept as stored
    EXPECT_TRUE(std::equal(archive.begin(), archive.begin() + 8 + 524, o.archive.begin()));

    ar2bmp::owned_picture noisy = small;
    noisy.pixels = test_bytes(noisy.pixels.size(), 31); // 12 + 1600 stored: too long beside 524
    o = put(archive, {replace(0, noisy)});
    ASSERT_EQ(o.result, ar2bmp::status::ok) << o.report.pictures[0].reason;
    EXPECT_LT(o.report.pictures[0].palette_block, 100u);
    EXPECT_EQ(o.report.pictures[0].pixel_block, 12u + 1600);
    expect_walk(archive, o.archive, {{0, &noisy}});

    bytes tight = picture_of(0, palette, bytes(2 * 32 * 32, 1), 32, 32, true, false);
    archive = archive_of({tight, sixteen_bit_record(1, 1, {1})});
    noisy = pictures_of(archive)[0];
    noisy.pixels = test_bytes(noisy.pixels.size(), 32); // 12 + 2048: too long in any case
    o = put(archive, {replace(0, noisy)});
    EXPECT_EQ(o.result, ar2bmp::status::not_put);
    const ar2bmp::put_result &r = o.report.pictures[0];
    EXPECT_EQ(r.why, ar2bmp::status::does_not_fit);
    EXPECT_LT(r.palette_block, 100u);
    EXPECT_NE(r.reason.find("too many (header 8, palette block " + std::to_string(r.palette_block) +
                            ", pixel block 2060)"),
              std::string::npos)
        << r.reason;
}

// The other way round: a stored pixel block of flat pixels, unchanged beside a new palette
// that no longer compresses, is encoded anew to make room for it.
TEST(Edit, ThePixelBlockIsEncodedAnewToMakeRoomForThePalette) {
    bytes record = picture_of(0, colours15(256, 0x1234), bytes(2 * 32 * 30, 1), 32, 30, false,
                              true); // 8 + a few bytes of palette + 12 + 1920
    ASSERT_LT(record.size(), 2048u);
    bytes archive = archive_of({record, sixteen_bit_record(1, 1, {1})});
    ar2bmp::owned_picture recoloured = pictures_of(archive)[0];
    colours15 palette = palette_of(14); // 512 bytes that do not compress
    recoloured.palette.assign(palette.begin(), palette.end());
    put_outcome o = put(archive, {replace(0, recoloured)});
    ASSERT_EQ(o.result, ar2bmp::status::ok) << o.report.pictures[0].reason;
    EXPECT_EQ(o.report.pictures[0].palette_block, 524u);
    EXPECT_LT(o.report.pictures[0].pixel_block, 100u);
    expect_walk(archive, o.archive, {{0, &recoloured}});
}

TEST(Edit, ContainerItemsMoveWithinTheContainerAndOthersKeepTheirBytes) {
    colours15 palette = palette_of(11);
    bytes small = picture_of(4, palette, bytes(2 * 8 * 8, 2), 8, 8, false, false);
    bytes other = picture_of(8, palette, test_bytes(2 * 4 * 4, 3), 4, 4, true, true);
    bytes note = {'N', 'O', 'T', 'E', 0x00, 0x01};
    std::uint32_t a = 24, b = a + static_cast<std::uint32_t>((small.size() + 3) & ~3u);
    std::uint32_t c = b + 8, end = 6000; // room after the last item
    bytes container = container_at({{a, small}, {b, note}, {c, other}}, {a, b, c}, end);
    bytes archive = archive_of({container, sixteen_bit_record(1, 1, {5})});
    std::vector<ar2bmp::owned_picture> pictures = pictures_of(archive);
    ar2bmp::owned_picture noisy = pictures[0];
    noisy.pixels = test_bytes(noisy.pixels.size(), 8);
    put_outcome o = put(archive, {replace(0, noisy)});
    ASSERT_EQ(o.result, ar2bmp::status::ok) << o.report.pictures[0].reason;
    EXPECT_EQ(o.report.pictures[0].what, ar2bmp::put_result::change::moved);
    expect_walk(archive, o.archive, {{0, &noisy}});
    // The note, the other item, the table's other entries and entry N stay.
    EXPECT_TRUE(
        std::equal(archive.begin() + b, archive.begin() + c + other.size(), o.archive.begin() + b));
    EXPECT_TRUE(std::equal(archive.begin() + 12, archive.begin() + 24, o.archive.begin() + 12));
    EXPECT_EQ(o.archive[11], archive[11]); // byte 3 of entry 0
    expect_changes_within(archive, o.archive, 0, end);

    // A note that is the container's first item keeps its bytes too: the moved item goes
    // past the others, not into the note's.
    bytes long_note(1500, 'N');
    std::uint32_t after_note = a + static_cast<std::uint32_t>(long_note.size());
    std::uint32_t after_small = after_note + b - a;
    bytes note_first =
        archive_of({container_at({{a, long_note}, {after_note, small}, {after_small, other}},
                                 {a, after_note, after_small}, end),
                    sixteen_bit_record(1, 1, {5})});
    o = put(note_first, {replace(0, noisy)});
    ASSERT_EQ(o.result, ar2bmp::status::ok) << o.report.pictures[0].reason;
    EXPECT_EQ(o.report.pictures[0].what, ar2bmp::put_result::change::moved);
    expect_walk(note_first, o.archive, {{0, &noisy}});
    EXPECT_TRUE(
        std::equal(note_first.begin() + a, note_first.begin() + after_note, o.archive.begin() + a));

    // A change that fits where the item is moves nothing.
    ar2bmp::owned_picture tweaked = pictures[1];
    tweaked.pixels[3] ^= 0x11;
    o = put(archive, {replace(1, tweaked)});
    ASSERT_EQ(o.result, ar2bmp::status::ok) << o.report.pictures[0].reason;
    EXPECT_EQ(o.report.pictures[0].what, ar2bmp::put_result::change::reencoded);
    expect_changes_within(archive, o.archive, c, c + other.size());
}

// Free bytes between two other items: the item that no longer fits where it is goes there,
// and the others keep their places and bytes.
TEST(Edit, ContainerItemsMoveIntoAFreeStretchBetweenOthers) {
    colours15 palette = palette_of(11);
    bytes small = picture_of(4, palette, bytes(2 * 8 * 8, 2), 8, 8, false, false);
    bytes other = picture_of(8, palette, test_bytes(2 * 4 * 4, 3), 4, 4, true, true);
    std::uint32_t a = 24, b = a + static_cast<std::uint32_t>((small.size() + 3) & ~3u);
    std::uint32_t c = b + static_cast<std::uint32_t>((other.size() + 3) & ~3u) + 2000;
    std::uint32_t end = c + static_cast<std::uint32_t>(other.size());
    bytes container = container_at({{a, small}, {b, other}, {c, other}}, {a, b, c}, end);
    bytes archive = archive_of({container, sixteen_bit_record(1, 1, {5})});
    ar2bmp::owned_picture noisy = pictures_of(archive)[0];
    noisy.pixels = test_bytes(noisy.pixels.size(), 8);
    put_outcome o = put(archive, {replace(0, noisy)});
    ASSERT_EQ(o.result, ar2bmp::status::ok) << o.report.pictures[0].reason;
    EXPECT_EQ(o.report.pictures[0].what, ar2bmp::put_result::change::moved);
    expect_walk(archive, o.archive, {{0, &noisy}});
    std::vector<ar2bmp::owned_picture> after = pictures_of(o.archive);
    EXPECT_GE(after[0].offset, b + other.size());
    EXPECT_LT(after[0].offset, c);
    EXPECT_TRUE(
        std::equal(archive.begin() + b, archive.begin() + b + other.size(), o.archive.begin() + b));
    EXPECT_TRUE(std::equal(archive.begin() + c, archive.end(), o.archive.begin() + c));
}

TEST(Edit, SharedItemsTakeOnePictureForAllTheirNumbers) {
    colours15 palette = palette_of(12);
    bytes item = picture_of(4, palette, test_bytes(2 * 4 * 4, 4), 4, 4, true, true);
    // Entries 0 and 1 list one item; entry 2 lists the stand-alone record that follows.
    bytes container = container_at({{24, item}}, {24, 24, 2048}, 1024);
    bytes standalone = picture_of(4, palette, test_bytes(2 * 4 * 4, 5), 4, 4, true, true);
    bytes archive = archive_of({container, standalone});
    std::vector<ar2bmp::owned_picture> pictures = pictures_of(archive);
    ASSERT_EQ(pictures.size(), 4u); // 0, 1, 2 in the container, 3 the record
    ar2bmp::owned_picture edited = pictures[0];
    edited.pixels[0] ^= 1;
    put_outcome o = put(archive, {replace(1, edited)});
    ASSERT_EQ(o.result, ar2bmp::status::ok) << o.report.pictures[0].reason;
    EXPECT_EQ(o.report.pictures[0].shared_with, std::vector<int>{0});
    expect_walk(archive, o.archive, {{0, &edited}, {1, &edited}});

    ar2bmp::owned_picture other = pictures[0];
    other.pixels[1] ^= 1;
    o = put(archive, {replace(0, edited), replace(1, other)});
    EXPECT_EQ(o.result, ar2bmp::status::not_put);
    EXPECT_EQ(o.report.pictures[0].why, ar2bmp::status::shared_differ);
    EXPECT_EQ(o.report.pictures[1].shared_with, std::vector<int>{0});

    // The item outside its container is the record's picture: both numbers change, in place.
    ar2bmp::owned_picture record_edit = pictures[3];
    record_edit.pixels[2] ^= 3;
    o = put(archive, {replace(3, record_edit)});
    ASSERT_EQ(o.result, ar2bmp::status::ok) << o.report.pictures[0].reason;
    EXPECT_EQ(o.report.pictures[0].shared_with, std::vector<int>{2});
    expect_walk(archive, o.archive, {{2, &record_edit}, {3, &record_edit}});
    expect_changes_within(archive, o.archive, 2048, 4096);
}

TEST(Edit, ShorterCompressedRecordIsPaddedInsideItsStream) {
    colours15 palette = palette_of(13);
    bytes record =
        compressed_picture(4, stored_block(palette_bytes(palette)),
                           stored_block_with_tail(test_bytes(2 * 30 * 20, 9), 30, 20, 900));
    // 512 bytes of palette, 1200 of indices and 900 of tail make at least 2612, so the record ends
    // in its second sector and the raw frame starts at 4096.
    ASSERT_GT(record.size(), 2048u);
    bytes archive = archive_of({record, raw_frame_record(test_colours(320 * 224, 2))});
    ar2bmp::owned_picture flat = pictures_of(archive)[0];
    std::fill(flat.pixels.begin(), flat.pixels.end(), 7); // compresses to a few bytes
    put_outcome o = put(archive, {replace(0, flat)});
    ASSERT_EQ(o.result, ar2bmp::status::ok) << o.report.pictures[0].reason;
    EXPECT_LT(o.report.pictures[0].needed, 700u);
    // The pixel block follows the 8 bytes of the record's head and the 524 bytes of the stored
    // palette block, 512 of them colours. The palette is not edited, so the block keeps this
    // place.
    std::size_t pixel_block = 8 + 524;
    EXPECT_EQ(o.archive[pixel_block + 12], 0x43); // compressed, its stream reaching the pad
    expect_walk(archive, o.archive, {{0, &flat}});
    expect_changes_within(archive, o.archive, 0, 4096);
}

// Pictures near the buffers' limits, whose new blocks are much shorter than their place: the
// padding that keeps the record's end in its last sector must not make a block expand past
// the decode buffer, as a reader that decodes every block whole would expand it. A small
// picture in a record longer than the decode buffer (a stored pixel block with a long tail)
// needs more padding than one block can take, and the two share it.
TEST(Edit, EveryBlockWrittenExpandsWithinTheDecodeBuffer) {
    struct {
        const char *name;
        unsigned depth, units, rows;
        std::size_t tail;
    } cases[] = {
        {"958 x 961, 256 colours", 0, 479, 961, 0},
        {"1920 x 959, 16 colours", 8, 480, 959, 0},
        {"8 x 4, 16 colours, in 2.3 MB", 8, 4, 4, 2300000},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        colours15 palette = palette_of(21);
        bytes flat(2 * std::size_t{c.units} * c.rows, 3); // stored whole, it compresses well
        bytes record = compressed_picture(c.depth, stored_block(palette_bytes(palette)),
                                          stored_block_with_tail(flat, c.units, c.rows, c.tail));
        bytes archive = archive_of({record, sixteen_bit_record(1, 1, {1})});
        ar2bmp::owned_picture edited = pictures_of(archive)[0];
        edited.pixels[edited.pixels.size() / 3] = 5;
        put_outcome o = put(archive, {replace(0, edited)});
        ASSERT_EQ(o.result, ar2bmp::status::ok) << o.report.pictures[0].reason;
        expect_walk(archive, o.archive, {{0, &edited}});
        std::size_t palette_block = 8;
        std::size_t pixel_block = palette_block + block_length(o.archive, palette_block);
        EXPECT_LE(full_expansion(o.archive, palette_block), ar2bmp::decode_capacity);
        EXPECT_LE(full_expansion(o.archive, pixel_block), ar2bmp::decode_capacity);
        // The record still ends in its last sector, so the walk goes on where it did.
        std::size_t end = pixel_block + block_length(o.archive, pixel_block);
        EXPECT_EQ((end + 2047) / 2048, (record.size() + 2047) / 2048);
    }
}

// A record far longer than any picture it can hold (a stored pixel block that expands past
// the decode buffer): a shorter one cannot be padded to end in its last sector with every
// block within the buffer, and is refused with the reason.
TEST(Edit, APlaceTooLongToPadIsRefused) {
    colours15 palette = palette_of(22);
    bytes record = compressed_picture(4, stored_block(palette_bytes(palette)),
                                      stored_block_with_tail(bytes(2 * 4 * 4, 1), 4, 4, 2840000));
    bytes archive = archive_of({record});
    ASSERT_LE(archive.size(), ar2bmp::archive_capacity);
    ar2bmp::owned_picture edited = pictures_of(archive)[0];
    edited.pixels[0] = 2;
    put_outcome o = put(archive, {replace(0, edited)});
    EXPECT_EQ(o.result, ar2bmp::status::not_put);
    const ar2bmp::put_result &r = o.report.pictures[0];
    EXPECT_EQ(r.why, ar2bmp::status::does_not_fit);
    EXPECT_EQ(r.reason, "needs " + std::to_string(r.needed) +
                            " bytes, and its place must be filled to " +
                            std::to_string(archive.size() - 2047) +
                            " bytes, more padding than its blocks can take within the decode "
                            "buffer");
}

// The measure the check of a new archive takes of every block it reads: what a decoder
// without bounds of its own writes for the whole stream, and whether the block ends where its
// header says; its length is the decoder's consumed count.
TEST(Edit, TheCheckMeasuresEveryBlockAsAReaderWithoutBoundsDecodesIt) {
    bytes over;
    for (int i = 0; i < 3600; ++i)
        append(over, {0xD2, 0x41, 0xFF}); // 3600 runs of 259 bytes: past the decode buffer
    bytes short_size = block_header(8, 0, 0);
    append(short_size, {1, 2, 3, 4});
    bytes past_the_end = compressed_block_of_stream({0x41, 0x42, 0x43, 0x44}, 2);
    past_the_end.resize(22); // the stream's last two bytes are missing
    struct {
        const char *what;
        bytes block;
        std::uint64_t expanded;
        bool well_formed;
    } cases[] = {
        {"stored", stored_block(bytes(100, 7)), 112, true},
        {"stored, size below its header", short_size, 12, false},
        {"a run", compressed_block_of_stream({0xD2, 0x41, 0xFF}, 2), 12 + 259, true},
        {"padding pairs", compressed_block_of_stream({0x41, 0xD0, 0x00, 0xD0, 0x00, 0x00}, 2),
         12 + 4, true},
        {"a copy and literals", compressed_block_of_stream({0x41, 0x42, 0xE6, 0, 0, 0xFF}, 2),
         12 + 2 + 260, true},
        {"a count byte past the stream", compressed_block_of_stream({0xD2, 0x41}, 2), 12 + 4,
         false},
        {"a stream past the file's end, read as zeros", past_the_end, 12 + 4, false},
        {"past the decode buffer", compressed_block_of_stream(over, 2), 12 + 3600 * 259, true},
    };
    ar2bmp::detail::block_decoder decoder;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ar2bmp::detail::archive_view in{c.block.data(), c.block.size()};
        ar2bmp::detail::block_extent e = ar2bmp::detail::scan_block(in, 0);
        EXPECT_EQ(e.expanded, c.expanded);
        EXPECT_EQ(e.well_formed, c.well_formed);
        EXPECT_EQ(e.length(), static_cast<std::size_t>(decoder.decode(c.block, 0).consumed));
    }
}

TEST(Edit, ContainerIsLaidAnewWhenNoStretchIsLargeEnough) {
    colours15 palette = palette_of(14);
    // Flat pictures compress to a few bytes; noise in their place takes about 240 more.
    std::vector<bytes> items = {picture_of(4, palette, bytes(2 * 16 * 8, 1), 16, 8, true, false),
                                picture_of(4, palette, bytes(2 * 16 * 8, 2), 16, 8, true, false),
                                picture_of(4, palette, bytes(2 * 16 * 8, 3), 16, 8, true, false)};
    std::vector<std::pair<std::uint32_t, bytes>> laid;
    std::vector<std::uint32_t> entries;
    std::uint32_t at = 24;
    for (const bytes &item : items) {
        laid.push_back({at, item});
        entries.push_back(at);
        // No single gap holds the 240 bytes or so that the noise adds, but the three gaps together
        // give 300. The put can thus succeed only if the free bytes are brought together by
        // shifting the other items.
        at += static_cast<std::uint32_t>(item.size()) + 100; // 100 bytes after each
    }
    bytes archive = archive_of({container_at(laid, entries, at), sixteen_bit_record(1, 1, {1})});
    std::vector<ar2bmp::owned_picture> pictures = pictures_of(archive);
    ar2bmp::owned_picture noisy = pictures[0];
    noisy.pixels = test_bytes(noisy.pixels.size(), 21);
    std::vector<ar2bmp::replacement> one = {replace(0, noisy)};
    put_outcome o = put(archive, one);
    ASSERT_EQ(o.result, ar2bmp::status::ok) << o.report.pictures[0].reason;
    // The first item grows where it is; the two after it move up to make room.
    EXPECT_EQ(o.report.pictures[0].what, ar2bmp::put_result::change::reencoded);
    std::vector<ar2bmp::owned_picture> after = pictures_of(o.archive);
    // The edited item keeps its offset, which is why it counts as reencoded and not as moved,
    // although its neighbours did move. Their new offsets must also reach the table, or the walk
    // below would not find their pictures.
    EXPECT_EQ(after[0].offset, pictures[0].offset);
    EXPECT_GT(after[1].offset, pictures[1].offset);
    EXPECT_GT(after[2].offset, pictures[2].offset);
    expect_walk(archive, o.archive, {{0, &noisy}});
    expect_changes_within(archive, o.archive, 0, at);
}

// A container without a spare byte: an edited item that grows finds room where the other
// items' blocks encode shorter (here a palette block stored with escapes, as a plain literal
// stream), their pictures unchanged. Without that room the put is refused.
TEST(Edit, ContainerMakesRoomFromItsOtherPicturesShorterBlocks) {
    colours15 palette = palette_of(15);
    bytes palette_content = palette_bytes(palette);
    bytes literals; // every byte a literal, the ten opcodes escaped: longer than stored
    for (std::uint8_t b : palette_content) {
        if (b >= 0xD0 && b <= 0xE6)
            literals.push_back(0xD0);
        literals.push_back(b);
    }
    for (bool wasteful : {true, false}) {
        SCOPED_TRACE(wasteful ? "wasteful palette" : "stored palette");
        bytes first_palette =
            wasteful ? compressed_block_of_stream(literals, 32) : stored_block(palette_content);
        bytes first = compressed_picture(8, first_palette,
                                         compressed_block(bytes(2 * 16 * 8, 0x11), 32, 16, 8));
        bytes second = picture_of(8, palette, bytes(2 * 16 * 8, 0x22), 16, 8, true, false);
        std::uint32_t at_second = 24 + static_cast<std::uint32_t>(first.size());
        std::uint32_t length = at_second + static_cast<std::uint32_t>(second.size());
        bytes archive =
            archive_of({container_at({{24, first}, {at_second, second}}, {24, at_second}, length),
                        sixteen_bit_record(1, 1, {1})});
        std::vector<ar2bmp::owned_picture> pictures = pictures_of(archive);
        ar2bmp::owned_picture edited = pictures[1];
        for (std::size_t i = 0; i < 24; ++i)
            edited.pixels[40 + i] = static_cast<std::uint8_t>(i * 37);
        std::vector<ar2bmp::replacement> one = {replace(1, edited)};
        put_outcome o = put(archive, one);
        if (!wasteful) {
            EXPECT_EQ(o.result, ar2bmp::status::not_put);
            EXPECT_EQ(o.report.pictures[0].why, ar2bmp::status::does_not_fit);
            continue;
        }
        ASSERT_EQ(o.result, ar2bmp::status::ok) << o.report.pictures[0].reason;
        expect_walk(archive, o.archive, {{1, &edited}});
        expect_changes_within(archive, o.archive, 0, length);
        EXPECT_TRUE(
            std::equal(archive.begin() + length, archive.end(), o.archive.begin() + length));
    }
}

TEST(Edit, ItemsThatMustStayWhereTheyAre) {
    colours15 palette = palette_of(15);
    bytes item = picture_of(4, palette, test_bytes(2 * 8 * 8, 1), 8, 8, true, true);
    // Container A lists the item of container B, after it; container C lists the start of the
    // raw frame after them, which begins 0x90 0x07 and holds a small picture as an item would.
    bytes a_container = container_at({}, {2048 + 16}, 16);
    bytes b_container = container_at({{16, item}}, {16}, 1500);
    bytes c_container = container_at({}, {2048}, 16);
    bytes frame = picture_of(4, palette, test_bytes(2 * 4 * 4, 2), 4, 4, true, true);
    frame[1] = 0x07;
    frame.resize(320 * 224 * 2, 0x33);
    bytes archive = archive_of({a_container, b_container, c_container, frame});
    std::vector<ar2bmp::owned_picture> pictures = pictures_of(archive);
    ASSERT_EQ(pictures.size(), 4u); // the item twice, the frame as an item, the frame
    ASSERT_EQ(pictures[2].width, 8u);

    ar2bmp::owned_picture frame_edit = pictures[3];
    frame_edit.pixels[100] ^= 1;
    put_outcome o = put(archive, {replace(3, frame_edit)});
    EXPECT_EQ(o.result, ar2bmp::status::not_put);
    EXPECT_EQ(o.report.pictures[0].why, ar2bmp::status::shared_overlap);
    ar2bmp::owned_picture inner_edit = pictures[2];
    inner_edit.pixels[0] ^= 1;
    o = put(archive, {replace(2, inner_edit)});
    EXPECT_EQ(o.report.pictures[0].why, ar2bmp::status::shared_overlap);

    // Listed by two containers: rewritten where it is, for both numbers.
    ar2bmp::owned_picture a = pictures[0], b = pictures[0];
    a.pixels[0] ^= 1;
    b.pixels[1] ^= 1;
    o = put(archive, {replace(0, a)});
    ASSERT_EQ(o.result, ar2bmp::status::ok) << o.report.pictures[0].reason;
    EXPECT_EQ(o.report.pictures[0].what, ar2bmp::put_result::change::reencoded);
    EXPECT_EQ(o.report.pictures[0].shared_with, std::vector<int>{1});
    expect_walk(archive, o.archive, {{0, &a}, {1, &a}});
    expect_changes_within(archive, o.archive, 2048 + 16, 2048 + 16 + item.size());
    // The same picture under one number twice is one picture; two different ones are not.
    o = put(archive, {replace(0, a), replace(0, a)});
    EXPECT_EQ(o.result, ar2bmp::status::ok) << o.report.pictures[0].reason;
    o = put(archive, {replace(0, a), replace(0, b)});
    EXPECT_EQ(o.report.pictures[0].why, ar2bmp::status::repeated_number);
}

// One editor, reused across archives of other shapes, gives what a new one gives.
TEST(Edit, OneEditorServesManyPuts) {
    bytes sample = sample_archive();
    std::vector<ar2bmp::owned_picture> pictures = pictures_of(sample);
    ar2bmp::owned_picture edited = pictures[1];
    edited.pixels[0] ^= 3;
    bytes other = archive_of({sixteen_bit_record(2, 2, test_colours(4, 9))});
    ar2bmp::owned_picture small = pictures_of(other)[0];
    small.pixels[0] ^= 1;
    ar2bmp::archive_editor editor;
    // The order is sample, other, sample, other, so each archive is also put right after the other
    // one. Anything the editor kept from the previous put would show as a difference from the
    // fresh result.
    for (int round = 0; round < 2; ++round) {
        for (const auto &[archive, picture, number] :
             {std::tuple{&sample, &edited, 1}, std::tuple{&other, &small, 0}}) {
            std::vector<ar2bmp::replacement> one = {replace(number, *picture)};
            put_outcome fresh = put(*archive, one);
            bytes out;
            ar2bmp::put_report report;
            ASSERT_EQ(editor.put(*archive, one, out, report), fresh.result);
            EXPECT_EQ(out, fresh.archive);
            EXPECT_EQ(report.pictures[0].needed, fresh.report.pictures[0].needed);
        }
    }
}

// A table of 65535 entries that all name one item: one stored picture under every number.
TEST(Edit, OneItemUnderEveryNumberOfAFullTable) {
    colours15 palette = palette_of(16);
    bytes item = picture_of(4, palette, test_bytes(2 * 4 * 4, 3), 4, 4, true, true);
    std::uint32_t at = 8 + 4 * 65536;
    bytes container = container_at({{at, item}}, std::vector<std::uint32_t>(65535, at),
                                   at + static_cast<std::uint32_t>(item.size()));
    bytes archive = archive_of({container});
    ar2bmp::extractor ex;
    struct first_only final : ar2bmp::picture_sink {
        ar2bmp::owned_picture p;
        int count = 0;
        bool deliver(const ar2bmp::picture &q) override {
            if (count++ == 0)
                p = q;
            return true;
        }
    } sink;
    ASSERT_EQ(ex.extract(archive, sink), ar2bmp::status::ok);
    ASSERT_EQ(sink.count, 65535);
    ar2bmp::owned_picture edited = sink.p;
    edited.pixels[0] ^= 1;
    put_outcome o = put(archive, {replace(40000, edited)});
    ASSERT_EQ(o.result, ar2bmp::status::ok) << o.report.pictures[0].reason;
    EXPECT_EQ(o.report.pictures[0].shared_with.size(), 65534u);
    expect_changes_within(archive, o.archive, at, at + item.size());
    ar2bmp::owned_picture other = sink.p;
    other.pixels[1] ^= 1;
    o = put(archive, {replace(1, edited), replace(2, other)});
    EXPECT_EQ(o.report.pictures[0].why, ar2bmp::status::shared_differ);
    EXPECT_NE(o.report.pictures[0].reason.find("and 65526 more"), std::string::npos)
        << o.report.pictures[0].reason;
}

} // namespace
