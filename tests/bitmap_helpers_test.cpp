// The naming rule and the colour widening, whose contracts are sharp.
#include "bitmap/bitmap.h"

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
