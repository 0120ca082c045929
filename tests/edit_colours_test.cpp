// The archive editor's colours: an edit by colour keeps the stored indices where the picture
// did not change, colours the palette lacks are refused with their pixels and colours named,
// or mapped to the nearest entry by the weighted RGB distance when asked; the program's
// --map-colours, its note and the remedy its refusal names.
#include "ar2bmp/ar2bmp.h"
#include "ar2bmp/edit.h"
#include "tests/e2e.h"
#include "tests/fixture.h"
#include "tests/keep_pictures.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

std::vector<ar2bmp::owned_picture> pictures_of(const bytes &archive) {
    std::vector<ar2bmp::owned_picture> pictures = extracted_pictures(archive);
    EXPECT_FALSE(pictures.empty());
    return pictures;
}

// One put of picture number; the new archive and the report.
struct put_outcome {
    ar2bmp::status result;
    bytes archive;
    ar2bmp::put_report report;

    put_outcome(const bytes &old, int number, const ar2bmp::owned_picture &p,
                bool map_colours = false) {
        ar2bmp::replacement r;
        r.number = number;
        r.image = p.view();
        r.map_colours = map_colours;
        result = ar2bmp::archive_editor().put(old, {&r, 1}, archive, report);
    }
};

put_outcome put(const bytes &archive, int number, const ar2bmp::owned_picture &p,
                bool map_colours = false) {
    return {archive, number, p, map_colours};
}

// The index of pixel (x, y) of a palette picture.
unsigned index_of(const ar2bmp::owned_picture &p, std::uint32_t x, std::uint32_t y) {
    unsigned byte = p.pixels[y * p.row_bytes() + (p.bits == 8 ? x : x / 2)];
    return p.bits == 8 ? byte : x % 2 == 0 ? byte & 0x0F : byte >> 4;
}

std::uint16_t rgb15(unsigned r, unsigned g, unsigned b) {
    return static_cast<std::uint16_t>(r | g << 5 | b << 10);
}

// A 24-bit picture of p's size from one colour per pixel.
ar2bmp::owned_picture true_colour(const ar2bmp::owned_picture &p,
                                  const std::vector<std::uint16_t> &colours) {
    ar2bmp::owned_picture out;
    out.width = p.width;
    out.height = p.height;
    out.bits = 24;
    for (std::uint16_t c : colours) {
        out.pixels.push_back(static_cast<std::uint8_t>(c & 0xFF));
        out.pixels.push_back(static_cast<std::uint8_t>(c >> 8));
    }
    return out;
}

// ImageMagick saves an edited palette picture with a palette of its own order: the pixels it
// did not touch keep their stored indices (entries of one colour told apart as stored), the
// stored palette stays, and only the edited pixels take new indices (the lowest of their
// colour).
TEST(EditColours, AnEditKeepsTheStoredIndicesWhereThePictureDidNotChange) {
    bytes archive = sample_archive();
    const ar2bmp::owned_picture p = pictures_of(archive)[0]; // 256 colours, some twice
    ASSERT_EQ(p.bits, 8);
    std::vector<unsigned> order; // the file's palette: the used entries, reversed
    for (unsigned i = 256; i-- > 0;)
        if (std::find(p.pixels.begin(), p.pixels.end(), i) != p.pixels.end())
            order.push_back(i);
    ar2bmp::owned_picture file;
    file.width = p.width;
    file.height = p.height;
    file.bits = 8;
    std::vector<unsigned> position(256);
    for (std::size_t i = 0; i < order.size(); ++i) {
        file.palette.push_back(static_cast<std::uint16_t>(p.palette[order[i]] & 0x7FFF));
        position[order[i]] = static_cast<unsigned>(i);
    }
    for (std::uint8_t index : p.pixels)
        file.pixels.push_back(static_cast<std::uint8_t>(position[index]));
    // A rectangle in the colour of the first pixel, drawn over the middle rows.
    unsigned painted = file.pixels[0];
    std::uint16_t colour = file.palette[painted];
    unsigned lowest = 0;
    while ((p.palette[lowest] & 0x7FFF) != colour)
        ++lowest;
    ar2bmp::owned_picture want = p;
    for (std::uint32_t y = p.height / 3; y < 2 * p.height / 3; ++y)
        for (std::uint32_t x = 0; x < p.width; ++x) {
            file.pixels[y * p.width + x] = static_cast<std::uint8_t>(painted);
            if ((p.palette[p.pixels[y * p.width + x]] & 0x7FFF) != colour)
                want.pixels[y * p.width + x] = static_cast<std::uint8_t>(lowest);
        }
    ASSERT_NE(want.pixels, p.pixels);
    put_outcome o = put(archive, 0, file);
    ASSERT_EQ(o.result, ar2bmp::status::ok) << o.report.pictures[0].reason;
    EXPECT_EQ(o.report.pictures[0].palette_entries_changed, 0u);
    ar2bmp::owned_picture after = pictures_of(o.archive)[0];
    EXPECT_EQ(after.pixels, want.pixels);
    EXPECT_EQ(after.palette, p.palette);
}

// Indexed files as ImageMagick writes a 16-colour picture: a palette of the used colours only,
// which may be the stored palette's first entries in their order while a pixel uses a later
// entry of one of their colours, or reordered with a colour added by an edit. The picture's
// stored indices and palette stay wherever its colours did not change; a colour the palette
// lacks is refused (or mapped), not taken into the palette over an entry a pixel still shows.
TEST(EditColours, AShortIndexedFileChangesOnlyThePixelsWhoseColourChanged) {
    colours15 palette(256, rgb15(31, 0, 31));
    palette[0] = rgb15(0, 0, 0);
    palette[1] = rgb15(31, 31, 31);
    palette[2] = rgb15(0, 0, 0); // black twice: the second as a game may cycle it
    // 8 x 2 pixels: white, black of entry 0 and black of entry 2 (left pixel in the low bits).
    bytes stored_pixels = {0x01, 0x21, 0x10, 0x12, 0x02, 0x10, 0x01, 0x21};
    bytes archive = archive_of({picture_of(8, palette, stored_pixels, 2, 2, true, false)});
    const ar2bmp::owned_picture p = pictures_of(archive)[0];
    auto file_of = [&](std::vector<std::uint16_t> file_palette, std::uint16_t new_colour) {
        ar2bmp::owned_picture f;
        f.width = p.width;
        f.height = p.height;
        f.bits = 8;
        f.palette = file_palette;
        for (std::uint32_t y = 0; y < p.height; ++y)
            for (std::uint32_t x = 0; x < p.width; ++x) {
                std::uint16_t colour = p.palette[index_of(p, x, y)];
                if (x == 5 && y == 1 && new_colour != 0)
                    colour = new_colour;
                auto at = std::find(f.palette.begin(), f.palette.end(), colour);
                f.pixels.push_back(static_cast<std::uint8_t>(at - f.palette.begin()));
            }
        return f;
    };

    // The first two entries in their order: the same picture, the same record.
    put_outcome same = put(archive, 0, file_of({rgb15(0, 0, 0), rgb15(31, 31, 31)}, 0));
    ASSERT_EQ(same.result, ar2bmp::status::ok) << same.report.pictures[0].reason;
    EXPECT_EQ(same.report.pictures[0].what, ar2bmp::put_result::change::unchanged);
    EXPECT_EQ(same.archive, archive);

    // Reordered, and pixel (5, 1) in a colour of its own.
    std::uint16_t fresh = rgb15(3, 0, 0);
    ar2bmp::owned_picture edited = file_of({rgb15(31, 31, 31), rgb15(0, 0, 0), fresh}, fresh);
    put_outcome refused = put(archive, 0, edited);
    EXPECT_EQ(refused.result, ar2bmp::status::not_put);
    EXPECT_EQ(refused.report.pictures[0].why, ar2bmp::status::not_in_palette);
    put_outcome mapped = put(archive, 0, edited, true);
    ASSERT_EQ(mapped.result, ar2bmp::status::ok) << mapped.report.pictures[0].reason;
    EXPECT_EQ(mapped.report.pictures[0].pixels_mapped, 1u);
    ar2bmp::owned_picture after = pictures_of(mapped.archive)[0];
    EXPECT_EQ(after.palette, p.palette);
    for (std::uint32_t y = 0; y < p.height; ++y)
        for (std::uint32_t x = 0; x < p.width; ++x)
            EXPECT_EQ(index_of(after, x, y), x == 5 && y == 1 ? 0u : index_of(p, x, y))
                << x << ", " << y;

    // Every entry, in the stored order, one of them given a new colour: a palette edit, taken
    // index for index, even with a pixel moved from one black entry to the other.
    std::vector<std::uint16_t> full(p.palette.begin(), p.palette.end());
    for (std::uint16_t &c : full)
        c &= 0x7FFF;
    full[3] = fresh;
    ar2bmp::owned_picture kept = file_of(full, fresh); // (5, 1) takes entry 3
    kept.pixels[1] = 2;                                // (1, 0): black of entry 2, stored 0
    put_outcome palette_edit = put(archive, 0, kept);
    ASSERT_EQ(palette_edit.result, ar2bmp::status::ok) << palette_edit.report.pictures[0].reason;
    EXPECT_EQ(palette_edit.report.pictures[0].palette_entries_changed, 1u);
    after = pictures_of(palette_edit.archive)[0];
    EXPECT_EQ(after.palette[3], fresh);
    EXPECT_EQ(index_of(after, 5, 1), 3u);
    EXPECT_EQ(index_of(after, 1, 0), 2u);
}

// A 16-colour picture whose palette has black, white, red, grey and two entries 4 steps from
// (10, 10, 10): one in green (index 6), one in blue (index 7). Entry 16 of its palette block,
// which is not the picture's, holds a colour that the mapping meets exactly.
struct mapping_case {
    bytes archive;
    ar2bmp::owned_picture stored;
};

mapping_case mapping_archive() {
    colours15 palette(256, rgb15(0, 0, 0));
    palette[1] = rgb15(31, 31, 31);
    palette[2] = rgb15(31, 0, 0);
    palette[5] = rgb15(16, 16, 16);
    palette[6] = rgb15(10, 14, 10);
    palette[7] = rgb15(10, 10, 14);
    for (unsigned i = 8; i < 16; ++i)
        palette[i] = rgb15(31, 31, i); // far from every colour below
    palette[16] = rgb15(14, 15, 16);
    bytes indices(2 * 2 * 2, 0x10); // 8 x 2 pixels: index 0 and 1 alternating
    mapping_case m;
    m.archive = archive_of({picture_of(8, palette, indices, 2, 2, true, true),
                            sixteen_bit_record(2, 1, {rgb15(1, 2, 3), rgb15(4, 5, 6)})});
    m.stored = pictures_of(m.archive)[0];
    return m;
}

TEST(EditColours, MappedColoursTakeTheNearestEntryByTheWeightedDistance) {
    mapping_case m = mapping_archive();
    ASSERT_EQ(m.stored.width, 8u);
    struct pixel {
        std::uint16_t colour;
        unsigned index; // that it takes
    };
    const pixel pixels[16] = {
        {rgb15(0, 0, 0), 0},
        {rgb15(31, 31, 31), 1}, // stored colours, kept
        {rgb15(30, 1, 1), 2},   // nearest: red
        {rgb15(14, 15, 16), 5}, // nearest: grey
        // 4 steps from both 6 and 7: green weighs 4, blue about 2.7, so blue's entry is nearer
        // (a plain RGB distance would tie and take the lower, 6).
        {rgb15(10, 10, 10), 7},
        {rgb15(31, 31, 31), 1},
        {rgb15(0, 0, 0), 0},
        {rgb15(31, 31, 31), 1},
        {rgb15(0, 0, 0), 0},
        {rgb15(31, 31, 31), 1},
        {rgb15(0, 0, 0), 0},
        {rgb15(31, 31, 31), 1},
        {rgb15(0, 0, 0), 0},
        {rgb15(10, 10, 10), 7},
        {rgb15(0, 0, 0), 0},
        {rgb15(31, 31, 31), 1},
    };
    std::vector<std::uint16_t> colours;
    for (const pixel &p : pixels)
        colours.push_back(p.colour);
    ar2bmp::owned_picture rgb = true_colour(m.stored, colours);

    put_outcome refused = put(m.archive, 0, rgb);
    EXPECT_EQ(refused.result, ar2bmp::status::not_put);
    EXPECT_EQ(refused.report.pictures[0].why, ar2bmp::status::not_in_palette);

    put_outcome o = put(m.archive, 0, rgb, true);
    ASSERT_EQ(o.result, ar2bmp::status::ok) << o.report.pictures[0].reason;
    const ar2bmp::put_result &r = o.report.pictures[0];
    EXPECT_EQ(r.pixels_mapped, 4u);
    // The largest: (10, 10, 10) to (10, 10, 14), blue 80 against 112 in 8 bits, mean red 80:
    // sqrt((2 + (255 - 80) / 256) * 32^2).
    EXPECT_NEAR(r.largest_distance, 52.42, 0.01);
    ar2bmp::owned_picture after = pictures_of(o.archive)[0];
    EXPECT_EQ(after.palette, m.stored.palette);
    for (std::uint32_t x = 0; x < 8; ++x)
        for (std::uint32_t y = 0; y < 2; ++y)
            EXPECT_EQ(index_of(after, x, y), pixels[y * 8 + x].index) << x << ", " << y;

    // An indexed file of colours of its own, asked to be mapped, leaves the palette as stored.
    ar2bmp::owned_picture indexed;
    indexed.width = 8;
    indexed.height = 2;
    indexed.bits = 8;
    indexed.palette = {rgb15(30, 1, 1), rgb15(0, 0, 0)};
    indexed.pixels.assign(16, 1);
    indexed.pixels[3] = 0;
    o = put(m.archive, 0, indexed, true);
    ASSERT_EQ(o.result, ar2bmp::status::ok) << o.report.pictures[0].reason;
    EXPECT_EQ(o.report.pictures[0].pixels_mapped, 1u);
    EXPECT_EQ(o.report.pictures[0].palette_entries_changed, 0u);
    after = pictures_of(o.archive)[0];
    EXPECT_EQ(after.palette, m.stored.palette);
    EXPECT_EQ(index_of(after, 3, 0), 2u);
    EXPECT_EQ(index_of(after, 4, 0), 0u);

    // 15-bit pictures take their colours as given, with the option or without.
    ar2bmp::owned_picture sixteen = pictures_of(m.archive)[1];
    sixteen.pixels[0] = 0x21;
    o = put(m.archive, 1, sixteen, true);
    ASSERT_EQ(o.result, ar2bmp::status::ok) << o.report.pictures[0].reason;
    EXPECT_EQ(o.report.pictures[0].pixels_mapped, 0u);
    EXPECT_EQ(pictures_of(o.archive)[1].pixels, sixteen.pixels);
}

TEST(EditColours, MissingColoursAreCountedAndNamed) {
    mapping_case m = mapping_archive();
    struct row {
        std::vector<std::pair<unsigned, std::uint16_t>> changed; // pixel (row by row), colour
        const char *reason;
    };
    const row rows[] = {
        {{{9, rgb15(3, 0, 0)}},
         "has 1 pixel in 1 colour that its palette lacks: #180000 at (1, 1)"},
        {{{1, rgb15(3, 0, 0)}, {2, rgb15(0, 3, 0)}, {10, rgb15(3, 0, 0)}},
         "has 3 pixels in 2 colours that its palette lacks: #180000 at (1, 0) and #001800 at "
         "(2, 0)"},
        {{{0, rgb15(1, 0, 0)},
          {4, rgb15(0, 1, 0)},
          {5, rgb15(0, 0, 1)},
          {6, rgb15(1, 0, 0)},
          {8, rgb15(0, 0, 2)},
          {15, rgb15(31, 31, 30)}},
         "has 6 pixels in 5 colours that its palette lacks: #080000 at (0, 0), #000800 at "
         "(4, 0), #000008 at (5, 0) and 2 more"},
    };
    for (const row &c : rows) {
        SCOPED_TRACE(c.reason);
        std::vector<std::uint16_t> colours;
        for (std::uint32_t k = 0; k < 16; ++k)
            colours.push_back(k % 2 == 0 ? rgb15(0, 0, 0) : rgb15(31, 31, 31));
        for (const auto &[k, colour] : c.changed)
            colours[k] = colour;
        put_outcome o = put(m.archive, 0, true_colour(m.stored, colours));
        EXPECT_EQ(o.result, ar2bmp::status::not_put);
        const ar2bmp::put_result &r = o.report.pictures[0];
        EXPECT_EQ(r.why, ar2bmp::status::not_in_palette);
        EXPECT_EQ(r.reason, c.reason);
        EXPECT_EQ(r.pixels_not_in_palette, c.changed.size());
        ASSERT_FALSE(r.missing_colours.empty());
        EXPECT_EQ(r.x, r.missing_colours[0].x);
        EXPECT_EQ(r.colour, r.missing_colours[0].colour);
        EXPECT_LE(r.missing_colours.size(), 3u);
    }
}

// The program: a 24-bit bitmap of the sample's picture 2 with one pixel of a new colour.
TEST(EditColours, TheProgramNamesTheRemedyAndNotesTheMappedPixels) {
    workspace ws = make_workspace();
    bytes archive = sample_archive();
    std::string target = ws.data + "T.ARC";
    write_file(target, archive);
    const ar2bmp::owned_picture p = pictures_of(archive)[2];
    std::vector<std::uint16_t> colours;
    for (std::uint32_t y = 0; y < p.height; ++y)
        for (std::uint32_t x = 0; x < p.width; ++x)
            colours.push_back(static_cast<std::uint16_t>(p.palette[index_of(p, x, y)] & 0x7FFF));
    std::uint16_t fresh = 0;
    while (std::any_of(p.palette.begin(), p.palette.end(),
                       [&](std::uint16_t c) { return (c & 0x7FFF) == fresh; }))
        ++fresh;
    colours[p.width + 3] = fresh; // pixel (3, 1)
    bytes file;
    ar2bmp::memory_sink sink(file);
    ASSERT_EQ(ar2bmp::encoder().write_bmp(true_colour(p, colours).view(), sink),
              ar2bmp::status::ok);
    write_file(ws.data + "new.bmp", file);
    std::string given = "2=" + ws.data + "new.bmp";

    run_result refused = run_tool(ws, {"--put", target, given});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("picture 2 has 1 pixel in 1 colour that its palette lacks: #"),
              std::string::npos)
        << refused.err;
    EXPECT_NE(refused.err.find(" at (3, 1); --map-colours gives each the nearest palette "
                               "colour, or reduce the picture to its palette's colours\n"),
              std::string::npos)
        << refused.err;
    EXPECT_TRUE(read_file(target) == archive);

    run_result mapped = run_tool(ws, {"--put", target, "--map-colours", given});
    EXPECT_EQ(mapped.status, 0) << mapped.err;
    EXPECT_NE(mapped.err.find(": note: 1 pixel of a colour not in the palette took the nearest "
                              "palette colour (largest distance "),
              std::string::npos)
        << mapped.err;
    std::vector<ar2bmp::owned_picture> after = pictures_of(read_file(target));
    ASSERT_EQ(after.size(), 5u);
    EXPECT_EQ(after[2].palette, p.palette);
}

} // namespace
