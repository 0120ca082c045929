// The library's sharp contracts on their own: the naming rule, the colour widening in both
// channel orders, the bitmap and the RGB rows of caller-built pictures.
#include "ar2bmp/ar2bmp.h"
#include "tests/fixture.h"

#include <gtest/gtest.h>

namespace {

ar2bmp::picture rgb_picture(std::uint32_t width, std::uint32_t height, const bytes &pixels) {
    ar2bmp::picture p;
    p.kind = ar2bmp::picture_kind::sixteen_bit;
    p.width = width;
    p.height = height;
    p.pixels = pixels;
    return p;
}

bytes colour_bytes(const colours15 &colours) {
    bytes out;
    for (std::uint16_t c : colours)
        append_u16(out, c);
    return out;
}

bytes bmp_of(const ar2bmp::picture &p) {
    static ar2bmp::encoder encoder;
    bytes out;
    ar2bmp::memory_sink sink(out);
    EXPECT_EQ(encoder.write_bmp(p, sink), ar2bmp::status::ok);
    EXPECT_EQ(out.size(), ar2bmp::bmp_size(p));
    return out;
}

} // namespace

TEST(PictureName, FollowsTheRuleAndStaysUniqueBeyondIt) {
    struct row {
        int number;
        const char *name;
    };
    for (row r : {row{0, "T00.BMP"}, row{9, "T09.BMP"}, row{10, "T0A.BMP"}, row{15, "T0F.BMP"},
                  row{16, "T10.BMP"}, row{255, "TFF.BMP"}, row{256, "TG0.BMP"}, row{575, "TZF.BMP"},
                  row{576, "T240.BMP"}, row{4095, "TFFF.BMP"}, row{4096, "T1000.BMP"},
                  row{0x12345, "T12345.BMP"}})
        EXPECT_EQ(ar2bmp::picture_name("T", r.number, ".BMP"), r.name) << r.number;
    EXPECT_EQ(ar2bmp::base_name("MAP.V2.ARC"), "MAP");
    EXPECT_EQ(ar2bmp::base_name("NODOT"), "NODOT");
    EXPECT_EQ(ar2bmp::base_name(".ARC"), "");
}

TEST(Widening, ShiftsEachComponentToItsByteInBothOrders) {
    struct row {
        std::uint16_t colour;
        std::uint8_t red, green, blue;
    };
    const row rows[] = {{0x7FFF, 0xF8, 0xF8, 0xF8}, {0xFFFF, 0xF8, 0xF8, 0xF8},
                        {0x001F, 0xF8, 0x00, 0x00}, {0x7C00, 0x00, 0x00, 0xF8},
                        {0x03E0, 0x00, 0xF8, 0x00}, {0x8000, 0, 0, 0},
                        {0x4211, 0x88, 0x80, 0x80}};
    for (const row &r : rows) {
        bytes pixels = colour_bytes({r.colour});
        ar2bmp::picture p = rgb_picture(1, 1, pixels);
        std::uint8_t rgb[3];
        EXPECT_TRUE(ar2bmp::rgb_row(p, 0, rgb));
        EXPECT_EQ(bytes(rgb, rgb + 3), bytes({r.red, r.green, r.blue})) << r.colour;
        bytes bmp = bmp_of(p);
        EXPECT_EQ(bytes(bmp.begin() + 54, bmp.begin() + 57), bytes({r.blue, r.green, r.red}))
            << r.colour;
    }
}

// The bitmap writer widens eight pixels at a time where it can: counts on both sides of that
// width, and a whole 640 x 480 picture, against the model bitmap and against rgb_row.
TEST(Widening, EveryPixelOfEveryWidth) {
    for (std::uint32_t width : {1u, 2u, 7u, 8u, 9u, 15u, 16u, 17u, 23u, 24u, 25u, 100u, 640u}) {
        std::uint32_t height = width == 640 ? 480 : 3;
        colours15 colours = test_colours(std::size_t{width} * height, width);
        bytes pixels = colour_bytes(colours);
        ar2bmp::picture p = rgb_picture(width, height, pixels);
        EXPECT_TRUE(bmp_of(p) == rgb_bitmap(width, height, colours)) << width;
        bytes row(3 * width);
        EXPECT_TRUE(ar2bmp::rgb_row(p, height - 1, row));
        for (std::uint32_t x = 0; x < width; ++x) {
            std::uint16_t c = colours[(height - 1) * width + x];
            ASSERT_EQ(row[3 * x], (c & 0x1F) << 3) << width << " " << x;
            ASSERT_EQ(row[3 * x + 2], (c & 0x7C00) >> 7) << width << " " << x;
        }
    }
}

TEST(Pictures, IndexRowsUnpackTheLowNibbleFirst) {
    colours15 palette = test_colours(16, 3);
    bytes pixels = {0x21, 0x43, 0x65, 0x87}; // two rows of 4 pixels
    ar2bmp::picture p;
    p.kind = ar2bmp::picture_kind::compressed;
    p.width = 4;
    p.height = 2;
    p.bits = 4;
    p.pixels = pixels;
    p.palette = std::span<const std::uint16_t>(palette.data(), 16);
    std::uint8_t indices[4];
    EXPECT_TRUE(ar2bmp::index_row(p, 1, indices));
    EXPECT_EQ(bytes(indices, indices + 4), bytes({5, 6, 7, 8}));
    std::uint8_t rgb[12];
    EXPECT_TRUE(ar2bmp::rgb_row(p, 0, rgb));
    EXPECT_EQ(rgb[3], (palette[2] & 0x1F) << 3);
    EXPECT_TRUE(bmp_of(p) == indexed_bitmap(4, 2, 16, palette, pixels));
    // A caller's palette that ends before its indices (here at index 5): they are black.
    ASSERT_NE(palette[5], 0);
    p.palette = std::span<const std::uint16_t>(palette.data(), 5);
    EXPECT_TRUE(ar2bmp::rgb_row(p, 1, rgb));
    EXPECT_EQ(bytes(rgb, rgb + 12), bytes(12, 0));
}

// The row helpers write only into the room they are given and read only the pixels the
// picture has: a short output, a row past the last, pixels shorter than the size, indices
// of a 24-bit picture are refused with nothing written.
TEST(Pictures, RowHelpersRefuseWhatDoesNotFit) {
    colours15 palette = test_colours(256, 5);
    bytes indexed(4 * 3, 7); // 4 x 3 at 8 bits
    bytes colours(2 * 4 * 3);
    auto make = [&](int bits, std::span<const std::uint8_t> pixels) {
        ar2bmp::picture p;
        p.width = 4;
        p.height = 3;
        p.bits = bits;
        p.pixels = pixels;
        if (bits != 24)
            p.palette = std::span<const std::uint16_t>(palette.data(), 256);
        return p;
    };
    struct row_case {
        const char *name;
        ar2bmp::picture p;
        std::uint32_t row;
        std::size_t room;
        bool rgb; // rgb_row, else index_row
    };
    const row_case cases[] = {
        {"rgb room short by one", make(24, colours), 0, 11, true},
        {"index room short by one", make(8, indexed), 0, 3, false},
        {"rgb of a palette picture, room for indices only", make(8, indexed), 1, 4, true},
        {"row past the last", make(8, indexed), 3, 64, false},
        {"pixels end inside the last row", make(24, std::span(colours).first(23)), 2, 64, true},
        {"indices of a 24-bit picture", make(24, colours), 0, 64, false},
        {"unknown depth", make(16, colours), 0, 64, true},
    };
    for (const row_case &c : cases) {
        bytes out(c.room, 0xAA);
        bool written =
            c.rgb ? ar2bmp::rgb_row(c.p, c.row, out) : ar2bmp::index_row(c.p, c.row, out);
        EXPECT_FALSE(written) << c.name;
        EXPECT_EQ(out, bytes(c.room, 0xAA)) << c.name;
    }
    // The last row of a picture whose pixels end exactly with it is read.
    bytes out(12);
    EXPECT_TRUE(ar2bmp::rgb_row(make(24, colours), 2, out));
    bytes rgb(3 * 255, 0xAA);
    EXPECT_FALSE(ar2bmp::palette_rgb(make(8, indexed), rgb));
    EXPECT_EQ(rgb, bytes(3 * 255, 0xAA));
    rgb.resize(3 * 256);
    EXPECT_TRUE(ar2bmp::palette_rgb(make(8, indexed), rgb));
}

TEST(Pictures, IncompletePicturesAreRefusedNotRead) {
    bytes pixels(10);
    ar2bmp::picture p = rgb_picture(4, 4, pixels); // needs 32 bytes
    ar2bmp::encoder encoder;
    bytes out;
    ar2bmp::memory_sink sink(out);
    EXPECT_EQ(encoder.write_bmp(p, sink), ar2bmp::status::pixels_short);
    EXPECT_EQ(encoder.write_png(p, sink), ar2bmp::status::pixels_short);
    EXPECT_TRUE(out.empty());
}
