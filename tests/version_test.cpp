// One version everywhere: the header's macros, the library's version() and the project's
// version the build was configured with (which the program's --version prints, checked in
// options_test.cpp).
#include "ar2bmp/ar2bmp.h"

#include <gtest/gtest.h>
#include <string>

TEST(Version, MacrosFunctionAndBuildAgree) {
    std::string parts = std::to_string(AR2BMP_VERSION_MAJOR) + "." +
                        std::to_string(AR2BMP_VERSION_MINOR) + "." +
                        std::to_string(AR2BMP_VERSION_PATCH);
    EXPECT_EQ(parts, AR2BMP_VERSION_STRING);
    EXPECT_EQ(std::string(ar2bmp::version()), AR2BMP_VERSION_STRING);
    EXPECT_EQ(std::string(ar2bmp::version()), AR2BMP_VERSION);
}
