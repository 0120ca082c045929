// The picture file readers: BMP variants written here field by field, PNGs of every colour
// type, bit depth and interlacing written here with stored deflate blocks (read by libspng,
// or the system's decoder on Windows), the program's own bitmaps and PNGs read back, and
// damaged files refused with a reason.
#include "ar2bmp/ar2bmp.h"
#include "ar2bmp/edit.h"
#include "tests/fixture.h"
#include "tests/keep_pictures.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

// A 7 x 5 test picture: odd width (row padding, partial bytes), no symmetry.
constexpr unsigned test_w = 7;
constexpr unsigned test_h = 5;

// The product x * y keeps rows and columns from being shifted copies of each other. The largest
// value is 62, at (6, 4), so 200 colours leave it as it is while fewer wrap it: (2, 1) gives 13,
// which becomes 1 with 12 colours.
unsigned index_at(unsigned x, unsigned y, unsigned colours) {
    return (x * 3 + y * 5 + x * y) % colours;
}

struct rgb {
    unsigned r, g, b;
};

// The factors keep each channel within a byte over the whole picture: at most 219, 248 and 200.
// Red always ends in 3 or 7 modulo 8, so each pixel loses something when it is cut to five bits a
// channel.
rgb colour_at(unsigned x, unsigned y) {
    return {x * 36 + 3, y * 60 + 8, (x + y) * 20};
}

// Drops the low three bits of each channel and puts red lowest, blue highest. Pixel (1, 1) is (39,
// 68, 40), which becomes 4, 8 and 5, so 0x1504.
std::uint16_t cut(rgb c) {
    return static_cast<std::uint16_t>((c.r >> 3) | (c.g >> 3) << 5 | (c.b >> 3) << 10);
}

// Uses EXPECT because ASSERT cannot be used in a function that returns a value. After a failed
// read the caller still gets the file, and its own checks of depth and size stop it before it
// looks at pixels.
ar2bmp::picture_file read(const bytes &file) {
    ar2bmp::picture_file f;
    ar2bmp::status s = ar2bmp::read_picture_file(file, f);
    EXPECT_EQ(s, ar2bmp::status::ok) << f.reason;
    return f;
}

void expect_colours(const ar2bmp::picture_file &f,
                    const std::function<rgb(unsigned, unsigned)> &want) {
    // Depth and size are asserted before the loop because the offsets below are computed from
    // test_w and test_h, not from the picture. A failed ASSERT leaves only this function; the
    // caller goes on.
    ASSERT_EQ(f.image.bits, 24);
    ASSERT_EQ(f.image.width, test_w);
    ASSERT_EQ(f.image.height, test_h);
    for (unsigned y = 0; y < test_h; ++y)
        for (unsigned x = 0; x < test_w; ++x) {
            // Rows lie top first without padding, two bytes a pixel with the low byte first, so
            // pixel (2, 1) starts at 2 * (7 + 2) = 18.
            std::size_t k = 2 * (y * test_w + x);
            unsigned got = f.image.pixels[k] | f.image.pixels[k + 1] << 8;
            ASSERT_EQ(got, cut(want(x, y))) << "pixel " << x << ", " << y;
        }
}

void expect_indices(const ar2bmp::picture_file &f, unsigned colours) {
    // Indexed files of any depth come back with one byte an index, so 1-bit and 4-bit files are
    // expected as 8-bit pictures too.
    ASSERT_EQ(f.image.bits, 8);
    ASSERT_EQ(f.image.width, test_w);
    ASSERT_EQ(f.image.height, test_h);
    for (unsigned y = 0; y < test_h; ++y)
        for (unsigned x = 0; x < test_w; ++x)
            ASSERT_EQ(f.image.pixels[y * test_w + x], index_at(x, y, colours))
                << "pixel " << x << ", " << y;
}

// The channels run at different rates, so a swap of red and blue shows: entry 3 is (120, 30, 231).
// Entries repeat from 128 on, but pixel indices stop at 62 and therefore all have colours of their
// own.
rgb palette_colour(unsigned i) {
    return {(i * 40) % 256, (i * 90 + 16) % 256, 255 - (i * 8) % 256};
}

// --- BMP ---------------------------------------------------------------------------------

struct bmp_form {
    const char *name;
    // The length of the info header in bytes, which is also its first field. 12 stands apart: its
    // fields are 16 bits wide, its table entries have three bytes, and it has no colour count. The
    // table of forms uses 64 as well.
    unsigned header; // 12, 40, 108, 124
    unsigned bits;
    // The value of the BMP field: 0 for plain rows, 1 for RLE8, 2 for RLE4, 3 for pixels laid out
    // by masks.
    unsigned compression;
    // Written as a negative height, with the rows stored from the top; the run-length rows are
    // built bottom first regardless.
    bool top_down;
    // After a 40-byte header they follow as words of their own; a longer header has room for them
    // inside. Empty means the default layout of the depth.
    std::vector<std::uint32_t> masks; // red, green, blue[, alpha]
    bool padded_runs = false;         // RLE as ImageMagick writes it: runs over padded rows
    bool offset_at_table = false;     // the pixels' offset counts the headers, not the table
};

// Packs pixel (x, y) as the form stores it.
std::uint32_t direct_value(const bmp_form &form, unsigned x, unsigned y) {
    rgb c = colour_at(x, y);
    // Without masks a 16-bit pixel is 5-5-5 with red in the high bits, and a 24-bit or 32-bit one
    // has blue in its lowest byte. The fourth byte of a 32-bit pixel stays 0 here, and the reader
    // must not take that for transparency.
    if (form.masks.empty())
        return form.bits == 16 ? (c.r >> 3) << 10 | (c.g >> 3) << 5 | (c.b >> 3)
                               : c.r << 16 | c.g << 8 | c.b;
    if (form.masks[1] == 0x07E0) // 5-6-5
        return (c.r >> 3) << 11 | (c.g >> 2) << 5 | (c.b >> 3);
    // The alpha byte is full, so the picture counts as opaque. The damaged files with odd masks
    // get their pixels here as well; those values do not matter, since the mask itself is refused.
    return c.r << 16 | c.g << 8 | c.b | 0xFF000000u;
}

// Gives the colour the file can still hold, as 8-bit channels: 5-6-5 keeps six bits of green, the
// other 16-bit layouts five. expect_colours then cuts it to five bits, as the reader does, so the
// sixth bit of green drops out of the comparison.
rgb direct_expected(const bmp_form &form, unsigned x, unsigned y) {
    rgb c = colour_at(x, y);
    if (form.bits == 16)
        return {c.r & ~7u, form.masks.size() > 1 && form.masks[1] == 0x07E0 ? c.g & ~3u : c.g & ~7u,
                c.b & ~7u};
    return c;
}

bytes rle_rows(unsigned bits, unsigned colours) {
    // Bottom row first; each row: one encoded run of its first two pixels, then the rest as
    // a literal run; an end of row after each, an end of picture after the last.
    bytes out;
    for (unsigned fy = 0; fy < test_h; ++fy) {
        // fy counts rows as they lie in the file, y as they lie in the picture: the first row
        // written is y = 4.
        unsigned y = test_h - 1 - fy;
        unsigned first = index_at(0, y, colours), second = index_at(1, y, colours);
        if (bits == 8) {
            // An RLE8 run repeats a single index, so two different pixels need two runs of one.
            // Row 4 with 200 colours starts with 20 and 27 and gives 1, 20, 1, 27.
            if (first == second) {
                out.insert(out.end(), {2, static_cast<std::uint8_t>(first)});
            } else {
                out.insert(out.end(), {1, static_cast<std::uint8_t>(first), 1,
                                       static_cast<std::uint8_t>(second)});
            }
            unsigned rest = test_w - 2;
            // A zero followed by a count starts a literal run. The count has to be at least 3,
            // because 0, 1 and 2 in its place mean end of row, end of picture and move; five
            // pixels remain here.
            out.insert(out.end(), {0, static_cast<std::uint8_t>(rest)});
            for (unsigned x = 2; x < test_w; ++x)
                out.push_back(static_cast<std::uint8_t>(index_at(x, y, colours)));
            // Literal runs are filled up to an even number of bytes, so the five indices take six.
            // Without the filler the reader would take its next code one byte off.
            if (rest % 2 != 0)
                out.push_back(0);
        } else {
            // An RLE4 run alternates between the two halves of its byte, so one run of 2 covers
            // both pixels even when they differ: 8 and 3 give the byte 0x83.
            out.insert(out.end(), {2, static_cast<std::uint8_t>(first << 4 | second)});
            unsigned rest = test_w - 2;
            // The count is in pixels even for RLE4, where the five pixels take only three bytes.
            out.insert(out.end(), {0, static_cast<std::uint8_t>(rest)});
            bytes packed;
            for (unsigned x = 2; x < test_w; x += 2) {
                // The seventh pixel has no right neighbour; the low half of its byte is filled
                // with 0 and not counted.
                unsigned right = x + 1 < test_w ? index_at(x + 1, y, colours) : 0;
                packed.push_back(static_cast<std::uint8_t>(index_at(x, y, colours) << 4 | right));
            }
            if (packed.size() % 2 != 0)
                packed.push_back(0);
            append(out, packed);
        }
        out.insert(out.end(), {0, 0});
    }
    // These two bytes end the data, and the damage test relies on that: it cuts off just them, or
    // sets the image size so that it ends between them.
    out.insert(out.end(), {0, 1});
    return out;
}

// Run-length rows as ImageMagick's RLE8 encoder writes them (and here RLE4 alike): repeated
// runs only, over each row's pixels and its padding to a 32-bit word, the padding of the
// index of the row's last pixel so that the last run reaches into it.
bytes padded_rle_rows(unsigned bits, unsigned colours) {
    // Rounds the row up to whole 32-bit words and counts it in pixels: 56 bits become 64 for RLE8,
    // 28 become 32 for RLE4, so 8 pixels in both cases, one more than the picture is wide.
    unsigned padded = (test_w * bits + 31) / 32 * 32 / bits;
    bytes out;
    for (unsigned fy = 0; fy < test_h; ++fy) {
        unsigned y = test_h - 1 - fy;
        std::vector<unsigned> row;
        for (unsigned x = 0; x < padded; ++x)
            row.push_back(index_at(std::min(x, test_w - 1), y, colours));
        for (std::size_t x = 0; x < row.size();) {
            std::size_t n = 1;
            // Takes the longest run of equal indices. The padding repeats pixel 6, so the last run
            // always has at least two pixels and crosses the picture's edge.
            while (x + n < row.size() && row[x + n] == row[x])
                ++n;
            // For RLE4 the index goes into both halves of the byte, as the run alternates between
            // them.
            unsigned v = bits == 8 ? row[x] : row[x] << 4 | row[x];
            out.insert(out.end(), {static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(v)});
            x += n;
        }
        out.insert(out.end(), {0, 0});
    }
    out.insert(out.end(), {0, 1});
    return out;
}

// Builds table, pixels, masks and info header as separate pieces and joins them at the end,
// because the file header in front needs the lengths of all of them. The damage tests change
// single bytes of the result, so the field offsets they use depend on this layout.
bytes write_bmp(const bmp_form &form) {
    bool indexed = form.bits <= 8;
    // 12 and 200 are deliberately below the 16 and 256 that the depths allow, so that a reader
    // which ignores the colour count in the header gets a palette of the wrong size.
    unsigned colours = indexed ? (form.bits == 1 ? 2 : form.bits == 4 ? 12 : 200) : 0;
    bytes table;
    for (unsigned i = 0; i < colours; ++i) {
        rgb c = palette_colour(i);
        // BMP stores table entries as blue, green, red; every header but the 12-byte one adds a
        // fourth byte to each.
        table.insert(table.end(), {static_cast<std::uint8_t>(c.b), static_cast<std::uint8_t>(c.g),
                                   static_cast<std::uint8_t>(c.r)});
        if (form.header != 12)
            table.push_back(0);
    }
    // Fills the table with black up to 768 bytes for 8 bits. The reader can only take all 256
    // entries here, which is why the variants test expects that palette size for this header.
    if (form.header == 12) // no count of colours: the table has 2^bits entries
        table.resize(3 * (std::size_t{1} << form.bits), 0);
    bytes pixels;
    if (form.compression == 1 || form.compression == 2) {
        pixels =
            form.padded_runs ? padded_rle_rows(form.bits, colours) : rle_rows(form.bits, colours);
    } else {
        for (unsigned fy = 0; fy < test_h; ++fy) {
            unsigned y = form.top_down ? fy : test_h - 1 - fy;
            bytes row;
            if (indexed) {
                unsigned acc = 0, filled = 0;
                for (unsigned x = 0; x < test_w; ++x) {
                    // The leftmost pixel ends up in the highest bits of the byte, since later ones
                    // push it up.
                    acc = acc << form.bits | index_at(x, y, colours);
                    filled += form.bits;
                    if (filled == 8) {
                        row.push_back(static_cast<std::uint8_t>(acc));
                        acc = filled = 0;
                    }
                }
                // Seven pixels never fill their last byte at 1 or 4 bits. What is there moves to
                // the high end: by one bit for seven 1-bit pixels, by four for a single 4-bit one.
                if (filled > 0)
                    row.push_back(static_cast<std::uint8_t>(acc << (8 - filled)));
            } else {
                for (unsigned x = 0; x < test_w; ++x) {
                    std::uint32_t v = direct_value(form, x, y);
                    for (unsigned b = 0; b < form.bits / 8; ++b)
                        row.push_back(static_cast<std::uint8_t>(v >> (8 * b)));
                }
            }
            // Each stored row takes a multiple of four bytes: 7 bytes become 8 and 21 become 24,
            // while seven 32-bit pixels need no padding.
            pad_to(row, 4);
            append(pixels, row);
        }
    }
    bytes masks;
    // Only the 40-byte header has its masks behind it, between header and table; they count
    // towards the pixels' offset below.
    if (form.header == 40)
        for (std::uint32_t m : form.masks)
            append_u32(masks, m);
    bytes info;
    append_u32(info, form.header);
    if (form.header == 12) {
        append_u16(info, test_w);
        append_u16(info, test_h);
        append_u16(info, 1);
        append_u16(info, form.bits);
    } else {
        append_u32(info, test_w);
        // A height of -5 marks rows stored from the top; the cast writes it as 0xFFFFFFFB.
        append_u32(info,
                   form.top_down ? static_cast<std::uint32_t>(-static_cast<int>(test_h)) : test_h);
        append_u16(info, 1);
        append_u16(info, form.bits);
        append_u32(info, form.compression);
        append_u32(info, static_cast<std::uint32_t>(pixels.size()));
        append_u32(info, 2835);
        append_u32(info, 2835);
        append_u32(info, colours);
        append_u32(info, 0);
        // Longer headers hold four mask words right after the first 40 bytes, 0 where the form
        // gives none; the remaining fields are left 0 up to the stated length.
        if (form.header > 40) {
            for (unsigned i = 0; i < 4; ++i)
                append_u32(info, i < form.masks.size() ? form.masks[i] : 0);
            info.resize(form.header, 0);
        }
    }
    // For the plain 8-bit form this is 14 + 40 + 800 = 854. With offset_at_table it is 54, where
    // the table really starts, so the reader has to work out by itself that the pixels come after
    // it.
    std::uint32_t offset = static_cast<std::uint32_t>(14 + info.size() + masks.size() +
                                                      (form.offset_at_table ? 0 : table.size()));
    bytes out = {'B', 'M'};
    append_u32(out, static_cast<std::uint32_t>(14 + info.size() + masks.size() + table.size() +
                                               pixels.size()));
    append_u32(out, 0);
    append_u32(out, offset);
    append(out, info);
    append(out, masks);
    append(out, table);
    append(out, pixels);
    return out;
}

TEST(PictureFile, BmpVariantsReadToTheirPixels) {
    const bmp_form forms[] = {
        {"1-bit", 40, 1, 0, false, {}},
        {"4-bit", 40, 4, 0, false, {}},
        {"8-bit", 40, 8, 0, false, {}},
        {"8-bit top-down", 40, 8, 0, true, {}},
        {"8-bit core header", 12, 8, 0, false, {}},
        {"4-bit V5", 124, 4, 0, false, {}},
        {"RLE8", 40, 8, 1, false, {}},
        {"RLE4", 40, 4, 2, false, {}},
        {"RLE8, runs into the rows' padding", 40, 8, 1, false, {}, true},
        {"8-bit OS/2 2.x header", 64, 8, 0, false, {}},
        {"RLE8 OS/2 2.x header", 64, 8, 1, false, {}},
        {"8-bit, the table left out of the pixels' offset", 40, 8, 0, false, {}, false, true},
        {"RLE4, runs into the rows' padding", 40, 4, 2, false, {}, true},
        {"16-bit 5-5-5", 40, 16, 0, false, {}},
        {"16-bit 5-6-5", 40, 16, 3, false, {0xF800, 0x07E0, 0x001F}},
        {"16-bit 5-6-5 V4", 108, 16, 3, true, {0xF800, 0x07E0, 0x001F}},
        {"24-bit", 40, 24, 0, false, {}},
        {"24-bit top-down", 40, 24, 0, true, {}},
        {"32-bit", 40, 32, 0, false, {}},
        {"32-bit V5 with alpha",
         124,
         32,
         3,
         false,
         {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000}},
    };
    for (const bmp_form &form : forms) {
        SCOPED_TRACE(form.name);
        ar2bmp::picture_file f = read(write_bmp(form));
        EXPECT_EQ(f.type, ar2bmp::picture_file::format::bmp);
        // Holds for plain 32-bit pixels, whose fourth byte is 0 without any alpha mask, and for
        // the V5 form, whose alpha is 255 throughout.
        EXPECT_FALSE(f.transparency);
        if (form.bits <= 8) {
            unsigned colours = form.bits == 1 ? 2 : form.bits == 4 ? 12 : 200;
            expect_indices(f, colours);
            // Only the entries write_bmp really coloured are compared below; with the 12-byte
            // header, black filler follows them up to 256.
            ASSERT_EQ(f.image.palette.size(), form.header == 12 ? 1u << form.bits : colours);
            for (unsigned i = 0; i < colours; ++i)
                EXPECT_EQ(f.image.palette[i], cut(palette_colour(i)));
        } else {
            expect_colours(f, [&](unsigned x, unsigned y) { return direct_expected(form, x, y); });
        }
    }
}

// A 4 x 3 RLE8 bitmap of three colours whose run-length code is given as it stands.
bytes rle8_bmp(const bytes &code) {
    bytes out = {'B', 'M'};
    append_u32(out, static_cast<std::uint32_t>(14 + 40 + 12 + code.size()));
    append_u32(out, 0);
    // The pixels start after 14 bytes of file header, 40 of info header and three table entries of
    // four bytes, at 66.
    append_u32(out, 14 + 40 + 12);
    for (std::uint32_t v : {40u, 4u, 3u})
        append_u32(out, v);
    append_u16(out, 1);
    append_u16(out, 8);
    for (std::uint32_t v : {1u, static_cast<std::uint32_t>(code.size()), 0u, 0u, 3u, 0u})
        append_u32(out, v);
    append(out, {0, 0, 0, 0, 0xFF, 0, 0, 0, 0, 0xFF, 0, 0}); // black, blue, green
    append(out, code);
    return out;
}

// Moves, early ends of a row and of the picture: the pixels the code never reaches keep
// index 0.
TEST(PictureFile, BmpRunLengthMovesAndEarlyEndsLeaveIndexZero) {
    // In the first case the run 2, 1 sets two pixels of the bottom row, then 0, 2, 1, 1 moves one
    // right and one up to x = 3, where a single 2 goes. After the end of that row, 4, 1 fills the
    // top row. The skipped pixels, two at the bottom and three in the middle, stay 0.
    const struct {
        const char *name;
        bytes code;    // bottom row first
        bytes indices; // top row first
    } cases[] = {
        {"a move right and up",
         {2, 1, 0, 2, 1, 1, 1, 2, 0, 0, 4, 1, 0, 1},
         {1, 1, 1, 1, 0, 0, 0, 2, 1, 1, 0, 0}},
        {"a move right within the row",
         {1, 2, 0, 2, 2, 0, 1, 1, 0, 1},
         {0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 1}},
        {"an end of the picture before the top row",
         {4, 2, 0, 0, 0, 4, 1, 2, 1, 2, 0, 1},
         {0, 0, 0, 0, 1, 2, 1, 2, 2, 2, 2, 2}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ar2bmp::picture_file f = read(rle8_bmp(c.code));
        ASSERT_EQ(f.image.width, 4u);
        ASSERT_EQ(f.image.height, 3u);
        // Compares the whole buffer, so it also holds the reader to exactly 12 bytes, without
        // padding at the ends of rows.
        EXPECT_EQ(f.image.pixels, c.indices);
    }
}

TEST(PictureFile, BmpCountsCutPixelsAndSeesAlpha) {
    bmp_form form{"32-bit V5 with alpha",
                  124,
                  32,
                  3,
                  false,
                  {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000}};
    bytes file = write_bmp(form);
    ar2bmp::picture_file f = read(file);
    std::size_t lossy = 0;
    for (unsigned y = 0; y < test_h; ++y)
        for (unsigned x = 0; x < test_w; ++x) {
            rgb c = colour_at(x, y);
            // A pixel counts once however many of its channels lose bits. Red is 36 * x + 3, so
            // all 35 pixels count, from (0, 0) with red 3 onwards.
            lossy += ((c.r | c.g | c.b) & 7) != 0;
        }
    EXPECT_EQ(f.pixels_cut, lossy);
    EXPECT_FALSE(f.transparency);
    // The last stored row is the top one and has no padding. Four bytes from the end lies pixel 6,
    // three pixels further back pixel 3, and byte 3 of a pixel is its alpha, so this changes (3,
    // 0).
    file[file.size() - 4 - 3 * 4 + 3] = 0x80; // one pixel half transparent
    EXPECT_TRUE(read(file).transparency);
}

TEST(PictureFile, DamagedFilesAreRefusedWithAReason) {
    bytes good = write_bmp({"8-bit", 40, 8, 0, false, {}});
    bytes rle = write_bmp({"RLE8", 40, 8, 1, false, {}});
    struct damage {
        const char *name;
        bytes file;
        const char *reason_part;
    };
    std::vector<damage> cases;
    cases.push_back({"empty", {}, "neither a BMP nor a PNG"});
    cases.push_back(
        {"header cut", bytes(good.begin(), good.begin() + 30), "ends inside its header"});
    // A stored row has 8 bytes with its padding, so 9 fewer take away the last row and one byte of
    // the row before it.
    cases.push_back({"rows cut", bytes(good.begin(), good.end() - 9), "ends before the last row"});
    bytes huge = good;
    // Bytes 18 to 21 are the width, low byte first: 0x7FFFFFFF, the largest positive value, which
    // must be refused before any size is computed from it or memory taken for it.
    huge[18] = 0xFF, huge[19] = 0xFF, huge[20] = 0xFF, huge[21] = 0x7F;
    cases.push_back({"huge", huge, "more than any picture"});
    bytes index = good;
    // Eight bytes from the end starts the last stored row, so this is pixel (0, 0); 250 would fit
    // an 8-bit table but not one of 200 colours.
    index[index.size() - 8] = 250;
    cases.push_back({"index past the table", index, "past the 200 colours"});
    bytes run = rle;
    // Keeps the headers and the table and drops the pixel data, whose offset stands in bytes 10 to
    // 13. The image size in the header still gives the old 72 bytes, so the run itself has to be
    // what is refused.
    run.resize(get_u32(rle, 10));
    run.insert(run.end(), {200, 1, 0, 1}); // a run far past its row
    cases.push_back({"RLE run past the row", run, "passes the end of its row"});
    run.resize(get_u32(rle, 10));
    run.insert(run.end(), {9, 1, 0, 1}); // one past the row's padding (7 pixels padded to 8)
    cases.push_back({"RLE run past the row's padding", run, "passes the end of its row"});
    run.resize(get_u32(rle, 10));
    // Nine literal indices, a filler byte to make them even, then the end of the picture: well
    // formed but for its length, one past the eight pixels of a padded row.
    run.insert(run.end(), {0, 9, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 1});
    cases.push_back({"RLE literal run past the row's padding", run, "passes the end of its row"});
    // A file cut short inside its run-length data: the rows it lost must not read as index 0.
    bytes rle_cut(rle.begin(), rle.end() - 2);
    cases.push_back({"RLE cut before its end mark", rle_cut, "end mark"});
    // The image size (bytes 34-37) ends the data inside the end mark, before its last byte.
    bytes rle_short = rle;
    // The code has five rows of 14 bytes and the two-byte end mark, 72 in all. At 71 only the
    // mark's first byte is still inside, though the file has both.
    std::uint32_t short_size = static_cast<std::uint32_t>(rle.size() - get_u32(rle, 10) - 1);
    for (unsigned i = 0; i < 4; ++i)
        rle_short[34 + i] = static_cast<std::uint8_t>(short_size >> 8 * i);
    cases.push_back({"RLE image size ending inside its end mark", rle_short, "end mark"});
    bytes inside = good;
    inside[10] = 20, inside[11] = inside[12] = inside[13] = 0; // pixels said to start in the header
    cases.push_back({"pixel data inside the headers", inside, "inside its headers"});
    bytes jpeg = good;
    // Byte 30 is the low byte of the compression field, where 4 announces an embedded JPEG.
    jpeg[30] = 4;
    cases.push_back({"JPEG inside", jpeg, "is not read"});
    // Signature, the length 13 and the chunk's name, but none of the 13 bytes. That is enough to
    // be taken for a PNG, so the reason has to come from the PNG reader.
    bytes png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    cases.push_back({"PNG cut in IHDR", png, "PNG: "});
    // Only the red mask is wrong in each row; green and blue get ordinary 5-bit masks below.
    // 0xFFFF8000 covers bits 15 to 31, which makes 17, and 0x0001F000 is a proper run of five that
    // reaches bit 16.
    const struct {
        const char *name;
        unsigned bits;
        std::uint32_t red;
        const char *reason;
    } masks[] = {
        {"mask in two runs", 16, 0xF00F, "BMP: a colour mask that is not one run of bits"},
        {"mask of 17 bits", 32, 0xFFFF8000, "BMP: a colour mask of 17 bits (at most 16 are read)"},
        {"mask of 32 bits", 32, 0xFFFFFFFF, "BMP: a colour mask of 32 bits (at most 16 are read)"},
        {"mask past a 16-bit pixel", 16, 0x0001F000,
         "BMP: a colour mask outside the 16 bits of a pixel"},
    };
    for (const auto &m : masks)
        cases.push_back(
            {m.name, write_bmp({m.name, 40, m.bits, 3, false, {m.red, 0x3E0, 0x1F}}), m.reason});
    for (const damage &d : cases) {
        SCOPED_TRACE(d.name);
        // A new object for each case, so that neither a reason nor pixels from the case before can
        // satisfy the checks.
        ar2bmp::picture_file f;
        EXPECT_EQ(ar2bmp::read_picture_file(d.file, f), ar2bmp::status::bad_picture_file);
        EXPECT_NE(f.reason.find(d.reason_part), std::string::npos) << f.reason;
        EXPECT_TRUE(f.image.pixels.empty());
    }
}

// --- PNG ---------------------------------------------------------------------------------

void append_u32_be(bytes &out, std::uint32_t v) {
    // PNG stores its numbers with the high byte first, unlike BMP. The counter has to be signed,
    // or it could not fall below 0 and end the loop.
    for (int s = 24; s >= 0; s -= 8)
        out.push_back(static_cast<std::uint8_t>(v >> s));
}

// The length counts only the data, while the checksum covers name and data but not the length. An
// empty chunk therefore takes 12 bytes, a number the cuts in the damage test rely on.
void chunk(bytes &png, const char *type, const bytes &data) {
    append_u32_be(png, static_cast<std::uint32_t>(data.size()));
    bytes body(type, type + 4);
    append(body, data);
    append(png, body);
    append_u32_be(png, crc32_of(body.data(), body.size()));
}

// A zlib stream of stored deflate blocks.
bytes zlib_stored(const bytes &data) {
    bytes out = {0x78, 0x01};
    std::size_t pos = 0;
    // Runs at least once, so that empty data still gets a block marked as the last one, which a
    // deflate stream needs.
    do {
        // A stored block gives its length in 16 bits, so longer data is split at 65535 bytes.
        std::size_t n = std::min<std::size_t>(65535, data.size() - pos);
        // The low bit marks the last block and the zeros above it say that it is stored. With such
        // blocks the pixel bytes appear in the file as they are, and no compressor is needed.
        out.push_back(pos + n == data.size() ? 1 : 0);
        append_u16(out, static_cast<unsigned>(n));
        // The length is repeated with its bits inverted, which a decoder compares with the length
        // itself. Both are low byte first, as deflate has them, though the checksum at the end is
        // not.
        append_u16(out, static_cast<unsigned>(~n & 0xFFFF));
        out.insert(out.end(), data.begin() + static_cast<long>(pos),
                   data.begin() + static_cast<long>(pos + n));
        pos += n;
    } while (pos < data.size());
    // Adler-32 of the uncompressed data: a starts at 1 and sums the bytes, b sums the values of a,
    // and b goes into the high half.
    std::uint32_t a = 1, b = 0;
    for (std::uint8_t c : data) {
        a = (a + c) % 65521;
        b = (b + a) % 65521;
    }
    append_u32_be(out, b << 16 | a);
    return out;
}

struct png_form {
    // The colour type by its PNG number: 0 grey, 2 RGB, 3 palette, 4 grey with alpha, 6 RGB with
    // alpha. Of these, only grey and palette have depths below 8.
    unsigned type, depth;
    bool interlaced;
};

unsigned channels(unsigned type) {
    return type == 0 ? 1 : type == 2 ? 3 : type == 3 ? 1 : type == 4 ? 2 : 4;
}

// Sample c of pixel (x, y) at the form's depth.
std::uint32_t sample(const png_form &f, unsigned x, unsigned y, unsigned c) {
    std::uint32_t top = (1u << f.depth) - 1;
    // An index has to be below the number of palette entries that write_png writes: 2, 4 and 16
    // for the small depths, 200 instead of 256 for depth 8.
    if (f.type == 3)
        return index_at(x, y, std::min(top + 1, 200u));
    rgb col = colour_at(x, y);
    unsigned grey = col.g;
    // Grey pictures use the green channel. The channel after the colours is alpha and always full,
    // so none of these pictures counts as transparent.
    unsigned v8 = f.type == 0 || f.type == 4 ? (c == 0 ? grey : 255)
                  : c == 0                   ? col.r
                  : c == 1                   ? col.g
                  : c == 2                   ? col.b
                                             : 255;
    // Alpha has to come out as 0xFFFF to be opaque, hence the repeated byte. The 0x35 makes each
    // pixel lose bits even where the 8-bit value would not: grey 8 becomes 0x0835, which is
    // neither 8 shifted up nor 8 * 257.
    if (f.depth == 16) // low bits that the cut drops in the first channel
        return v8 << 8 | (c == 0 ? 0x35 : v8);
    return v8 * top / 255;
}

rgb png_expected(const png_form &f, unsigned x, unsigned y) {
    std::uint32_t top = (1u << f.depth) - 1;
    // Undoes the scaling in sample(), so the loss of a small depth is part of what is expected:
    // grey 188 at 4 bits is stored as 11 and comes back as 187.
    auto to8 = [&](std::uint32_t v) { return f.depth == 16 ? v >> 8 : v * 255 / top; };
    if (f.type == 0 || f.type == 4) {
        unsigned g = to8(sample(f, x, y, 0));
        return {g, g, g};
    }
    return {to8(sample(f, x, y, 0)), to8(sample(f, x, y, 1)), to8(sample(f, x, y, 2))};
}

// Writes the rows of a grid that starts at (x0, y0) and advances by dx and dy. With 0, 0, 1, 1
// that is the whole picture; an interlacing pass is the same thing with wider steps.
bytes scanlines(const png_form &f, unsigned x0, unsigned y0, unsigned dx, unsigned dy) {
    bytes out;
    unsigned n = channels(f.type);
    for (unsigned y = y0; y < test_h; y += dy) {
        bytes row;
        // Started anew for each row, because a PNG row always begins on a byte boundary.
        unsigned acc = 0, filled = 0;
        bool any = false;
        for (unsigned x = x0; x < test_w; x += dx) {
            any = true;
            for (unsigned c = 0; c < n; ++c) {
                std::uint32_t v = sample(f, x, y, c);
                if (f.depth == 16) {
                    row.push_back(static_cast<std::uint8_t>(v >> 8));
                    row.push_back(static_cast<std::uint8_t>(v));
                } else if (f.depth == 8) {
                    row.push_back(static_cast<std::uint8_t>(v));
                } else {
                    acc = acc << f.depth | v;
                    filled += f.depth;
                    if (filled == 8) {
                        row.push_back(static_cast<std::uint8_t>(acc));
                        acc = filled = 0;
                    }
                }
            }
        }
        // A pass without columns has no rows in the stream at all, not even their filter bytes.
        if (!any)
            break;
        if (filled > 0)
            row.push_back(static_cast<std::uint8_t>(acc << (8 - filled)));
        out.push_back(0); // filter: none
        append(out, row);
    }
    return out;
}

bytes write_png(const png_form &f, bool with_trns = false) {
    bytes png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    bytes ihdr;
    append_u32_be(ihdr, test_w);
    append_u32_be(ihdr, test_h);
    ihdr.insert(ihdr.end(), {static_cast<std::uint8_t>(f.depth), static_cast<std::uint8_t>(f.type),
                             0, 0, static_cast<std::uint8_t>(f.interlaced ? 1 : 0)});
    chunk(png, "IHDR", ihdr);
    if (f.type == 3) {
        bytes plte;
        // The same number that sample() limits its indices to; the two have to change together, or
        // pixels would point past the palette.
        unsigned count = std::min((1u << f.depth), 200u);
        for (unsigned i = 0; i < count; ++i) {
            rgb c = palette_colour(i);
            plte.insert(plte.end(), {static_cast<std::uint8_t>(c.r), static_cast<std::uint8_t>(c.g),
                                     static_cast<std::uint8_t>(c.b)});
        }
        // The palette has to come before the image data, and tRNS between the two. Its two values
        // make entry 0 opaque and entry 1 partly transparent; the entries it does not reach are
        // opaque.
        chunk(png, "PLTE", plte);
        if (with_trns)
            chunk(png, "tRNS", {255, 0x40});
    }
    bytes raw;
    if (!f.interlaced) {
        raw = scanlines(f, 0, 0, 1, 1);
    } else {
        // The seven Adam7 passes, each as first column, first row, column step and row step. At 7
        // x 5 none of them is empty: they hold 1, 1, 2, 4, 4, 9 and 14 pixels, 35 together.
        const unsigned passes[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                       {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
        for (const auto &p : passes)
            if (p[0] < test_w && p[1] < test_h)
                append(raw, scanlines(f, p[0], p[1], p[2], p[3]));
    }
    chunk(png, "IDAT", zlib_stored(raw));
    chunk(png, "IEND", {});
    return png;
}

TEST(PictureFile, PngEveryColourTypeAndDepthReadsToItsPixels) {
    const png_form forms[] = {
        {0, 1, false}, {0, 2, false},  {0, 4, true},  {0, 8, false}, {0, 16, true},  {2, 8, false},
        {2, 8, true},  {2, 16, false}, {3, 1, false}, {3, 2, true},  {3, 4, false},  {3, 8, false},
        {3, 8, true},  {4, 8, false},  {4, 16, true}, {6, 8, false}, {6, 16, false}, {6, 8, true},
    };
    for (const png_form &form : forms) {
        SCOPED_TRACE("type " + std::to_string(form.type) + " depth " + std::to_string(form.depth) +
                     (form.interlaced ? " interlaced" : ""));
        ar2bmp::picture_file f = read(write_png(form));
        EXPECT_EQ(f.type, ar2bmp::picture_file::format::png);
        EXPECT_FALSE(f.transparency);
        // Palette pictures are compared by index and table entry, since they keep their palette;
        // the other types come back as 24-bit.
        if (form.type == 3) {
            unsigned colours = std::min(1u << form.depth, 200u);
            expect_indices(f, colours);
            ASSERT_EQ(f.image.palette.size(), colours);
            for (unsigned i = 0; i < colours; ++i)
                EXPECT_EQ(f.image.palette[i], cut(palette_colour(i)));
        } else {
            expect_colours(f, [&](unsigned x, unsigned y) { return png_expected(form, x, y); });
        }
        if (form.depth == 16) {
            // The low byte 0x35 that sample() puts into the first channel makes every pixel a
            // lossy one, the grey ones included.
            EXPECT_EQ(f.pixels_cut, std::size_t{test_w * test_h});
        }
    }
    // It takes a pixel that uses the partly transparent entry 1, and (3, 1) does: 9 + 5 + 3 = 17,
    // which is 1 among 16 colours.
    EXPECT_TRUE(read(write_png({3, 4, false}, true)).transparency);
}

// An editor's 16-bit precision widens each 8-bit sample v to v * 257. The 8-bit value of a
// 5-bit colour (c << 3) widened so loses nothing in the cut; a sample with other low bits does.
TEST(PictureFile, SixteenBitPngCountsOnlyRealCuts) {
    struct form {
        const char *name;
        std::function<std::uint32_t(unsigned)> widen; // from a 5-bit channel
        bool cut;
    };
    // With the 5-bit value 4 the four rows give 0x2020, 0x2000, 0x2424 and 0x2021. The first two
    // are exact forms of that value; the third has a lost bit in its 8-bit value, and the last is
    // no widened 8-bit value at all. All four still cut to 4.
    const form forms[] = {
        {"8-bit value widened", [](unsigned c) { return (c << 3) * 257; }, false},
        {"5 bits at the top", [](unsigned c) { return c << 11; }, false},
        {"8-bit value with low bits, widened", [](unsigned c) { return ((c << 3) | 4) * 257; },
         true},
        {"8-bit value widened, one more", [](unsigned c) { return (c << 3) * 257 + 1; }, true},
    };
    for (const form &f : forms)
        for (unsigned type : {0u, 2u, 4u, 6u}) {
            SCOPED_TRACE(std::string(f.name) + ", colour type " + std::to_string(type));
            // Put together here and not by write_png, whose sample() fixes the low bits that this
            // test has to vary.
            bytes png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
            bytes ihdr;
            append_u32_be(ihdr, test_w);
            append_u32_be(ihdr, test_h);
            ihdr.insert(ihdr.end(), {16, static_cast<std::uint8_t>(type), 0, 0, 0});
            chunk(png, "IHDR", ihdr);
            bytes raw;
            for (unsigned y = 0; y < test_h; ++y) {
                raw.push_back(0); // filter: none
                for (unsigned x = 0; x < test_w; ++x) {
                    // Every channel 1-31, so that each is cut when its form cuts.
                    rgb c5 = {x % 31 + 1, (y + 7) % 31 + 1, (x * y) % 31 + 1};
                    std::vector<unsigned> channels = {c5.r, c5.g, c5.b};
                    // Grey types store one colour channel, the green one, and the expected colour
                    // below repeats it three times.
                    if (type == 0 || type == 4)
                        channels = {c5.g};
                    for (unsigned c : channels) {
                        std::uint32_t v = f.widen(c);
                        raw.insert(raw.end(), {static_cast<std::uint8_t>(v >> 8),
                                               static_cast<std::uint8_t>(v)});
                    }
                    if (type == 4 || type == 6)
                        raw.insert(raw.end(), {0xFF, 0xFF}); // opaque
                }
            }
            chunk(png, "IDAT", zlib_stored(raw));
            chunk(png, "IEND", {});
            ar2bmp::picture_file file = read(png);
            // Counts pixels, not channels: 35 for the RGB types as well, where 105 samples lose
            // bits.
            EXPECT_EQ(file.pixels_cut, f.cut ? std::size_t{test_w * test_h} : 0u);
            EXPECT_FALSE(file.transparency);
            // The expected colour is the 5-bit value itself, also in the forms that lose
            // something, since the lost bits lie below it. The formula has to match the one that
            // wrote the pixels.
            expect_colours(file, [&](unsigned x, unsigned y) {
                rgb c5 = {x % 31 + 1, (y + 7) % 31 + 1, (x * y) % 31 + 1};
                if (type == 0 || type == 4)
                    c5 = {c5.g, c5.g, c5.g};
                return rgb{c5.r << 3, c5.g << 3, c5.b << 3};
            });
        }
}

TEST(PictureFile, DamagedPngIsRefused) {
    bytes png = write_png({2, 8, false});
    // The last 12 bytes are IEND and the four before them the checksum of IDAT, so this hits the
    // first byte of the Adler-32 that ends the zlib stream.
    png[png.size() - 20] ^= 0xFF; // inside IDAT: its CRC no longer agrees
    ar2bmp::picture_file f;
    EXPECT_EQ(ar2bmp::read_picture_file(png, f), ar2bmp::status::bad_picture_file);
    EXPECT_EQ(f.reason.rfind("PNG: ", 0), 0u) << f.reason;
    bytes cut_short = write_png({2, 8, false});
    // Takes IEND, the checksum of IDAT, the Adler-32 and ten bytes of pixel data, so the image
    // itself is incomplete.
    cut_short.resize(cut_short.size() - 30);
    EXPECT_EQ(ar2bmp::read_picture_file(cut_short, f), ar2bmp::status::bad_picture_file);
    for (const png_form &form : {png_form{2, 8, false}, png_form{3, 8, false}}) {
        // Cut before IEND, and inside IEND's CRC: the image data whole, the file not.
        for (std::size_t lost : {12, 1}) {
            bytes cut = write_png(form);
            cut.resize(cut.size() - lost);
            EXPECT_EQ(ar2bmp::read_picture_file(cut, f), ar2bmp::status::bad_picture_file);
            // The reason is compared in full, for direct and palette pictures alike: having all
            // the pixels must not be enough to accept the file.
            EXPECT_EQ(f.reason, "PNG: end of stream")
                << "colour type " << form.type << ", " << lost << " bytes lost";
        }
    }
    // An ancillary chunk whose CRC disagrees: the file is damaged, as Pillow holds it.
    bytes ancillary = write_png({2, 8, false});
    // The signature has 8 bytes and IHDR 25: length, name, 13 bytes of data and checksum. The sum,
    // 33, is the place the expected reason names.
    std::size_t idat = 8 + 25; // signature, IHDR
    bytes gama = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    gama.insert(gama.end(), ancillary.begin() + 8, ancillary.begin() + static_cast<long>(idat));
    chunk(gama, "gAMA", {0, 0, 0xB1, 0x8F});
    // Has to happen before the rest of the file is appended: at this point the last byte still
    // belongs to the checksum of gAMA.
    gama[gama.size() - 1] ^= 0x01;
    gama.insert(gama.end(), ancillary.begin() + static_cast<long>(idat), ancillary.end());
    EXPECT_EQ(ar2bmp::read_picture_file(gama, f), ar2bmp::status::bad_picture_file);
    EXPECT_EQ(f.reason, "PNG: invalid chunk checksum (chunk gAMA at byte 33)");
}

// --- The program's own files -------------------------------------------------------------

// Every picture of the sample archive, written as BMP and PNG and read back, puts back into an
// archive identical to the one it came from.
TEST(PictureFile, ExtractedFilesReadBackAndPutBackUnchanged) {
    bytes archive = sample_archive();
    ar2bmp::extractor ex;
    keep_pictures sink;
    ASSERT_EQ(ex.extract(archive, sink), ar2bmp::status::ok);
    ar2bmp::encoder enc;
    for (bool png : {false, true}) {
        SCOPED_TRACE(png ? "PNG" : "BMP");
        // Sized before the loop, so the elements stay where they are while replacements are made
        // from them.
        std::vector<ar2bmp::picture_file> files(sink.pictures.size());
        std::vector<ar2bmp::replacement> all;
        for (std::size_t i = 0; i < sink.pictures.size(); ++i) {
            bytes file;
            ar2bmp::memory_sink out(file);
            ar2bmp::picture view = sink.pictures[i].view();
            ASSERT_EQ(png ? enc.write_png(view, out) : enc.write_bmp(view, out),
                      ar2bmp::status::ok);
            files[i] = read(file);
            // Extracted pictures have five bits a channel to begin with, so a cut here would mean
            // that a writer or a reader had changed a colour.
            EXPECT_EQ(files[i].pixels_cut, 0u);
            // A 4-bit picture comes back as 8-bit, one byte an index, so the editor has to pack it
            // again to reach the original bytes.
            EXPECT_EQ(files[i].image.bits, view.bits == 24 ? 24 : 8);
            // The position in sink.pictures serves as the picture's number in the archive, so the
            // sink has to hold every picture in archive order.
            all.emplace_back(static_cast<int>(i), files[i]);
        }
        ar2bmp::archive_editor editor;
        bytes result;
        ar2bmp::put_report report;
        ASSERT_EQ(editor.put(archive, all, result, report), ar2bmp::status::ok);
        // Equal bytes alone could also come from pictures written anew with the same result; the
        // loop below asks in addition that each one is reported as unchanged.
        EXPECT_EQ(result, archive);
        for (const ar2bmp::put_result &r : report.pictures)
            EXPECT_EQ(r.what, ar2bmp::put_result::change::unchanged) << r.number;
    }
}

} // namespace
