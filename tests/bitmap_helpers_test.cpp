// The naming rule and the colour widening, whose contracts are sharp.
#include "bitmap/bitmap.h"
#include "common/state.h"
#include "tests/fixture.h"

#include <cstring>
#include <gtest/gtest.h>

TEST(IndexCharacters, FollowTheRuleAndStayUniqueBeyondIt) {
    struct row {
        std::int32_t index;
        const char *name;
    };
    for (row r : {row{0, "00"}, row{9, "09"}, row{10, "0A"}, row{15, "0F"}, row{16, "10"},
                  row{255, "FF"}, row{256, "G0"}, row{575, "ZF"}, row{576, "240"}, row{4095, "FFF"},
                  row{4096, "1000"}, row{0x12345, "12345"}})
        EXPECT_EQ(index_characters(r.index), r.name) << r.index;
}

TEST(WidenColour, ShiftsEachComponentToItsByte) {
    struct row {
        unsigned colour;
        unsigned char blue, green, red;
    };
    for (row r :
         {row{0x7FFF, 0xF8, 0xF8, 0xF8}, row{0xFFFF, 0xF8, 0xF8, 0xF8},
          row{0x001F, 0x00, 0x00, 0xF8}, row{0x7C00, 0xF8, 0x00, 0x00},
          row{0x03E0, 0x00, 0xF8, 0x00}, row{0x8000, 0, 0, 0}, row{0x4211, 0x80, 0x80, 0x88}}) {
        unsigned char bgr[3];
        widen_colour(r.colour, bgr);
        EXPECT_EQ(bgr[0], r.blue) << r.colour;
        EXPECT_EQ(bgr[1], r.green) << r.colour;
        EXPECT_EQ(bgr[2], r.red) << r.colour;
    }
}

// The in-place widening against widen_colour, pixel by pixel, for counts on both sides of the
// widths it works in and for a whole 640 x 480 picture, with a guard byte after the result.
TEST(WidenPixelsInPlace, MatchesWidenColourForEveryPixel) {
    static bytes buffer(pixel_buffer_size + 1);
    pixel_buffer = buffer.data();
    for (std::size_t count : {0, 1, 2, 7, 8, 9, 15, 16, 17, 23, 24, 25, 100, 640 * 480}) {
        colours15 colours = test_colours(count, static_cast<std::uint32_t>(count));
        for (std::size_t k = 0; k < count; ++k) {
            buffer[2 * k] = static_cast<unsigned char>(colours[k] & 0xFF);
            buffer[2 * k + 1] = static_cast<unsigned char>(colours[k] >> 8);
        }
        buffer[3 * count] = 0x5A;
        widen_pixels_in_place(count);
        for (std::size_t k = 0; k < count; ++k) {
            unsigned char expected[3];
            widen_colour(colours[k], expected);
            ASSERT_EQ(0, std::memcmp(expected, &buffer[3 * k], 3))
                << "pixel " << k << " of " << count;
        }
        EXPECT_EQ(buffer[3 * count], 0x5A) << count;
    }
}
