// The Windows suite under Wine: every test runs in the prefix that the preset's emulator names
// (made once by scripts/test-windows), and where that emulator asks for a 32-bit prefix the
// program runs there as a plain 32-bit process, not under WoW64 of a 64-bit prefix. A toolchain
// file that set the emulator to bare `wine` hid the preset's environment, and every test ran in
// the user's default prefix instead.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

TEST(Wine, TestsRunInThePrefixTheirPresetNames) {
    const std::string prefix = AR2BMP_WINEPREFIX;
    if (prefix.empty())
        GTEST_SKIP() << "the emulator names no Wine prefix";
    const char *got = std::getenv("WINEPREFIX");
    ASSERT_NE(got, nullptr) << "no WINEPREFIX: the emulator's environment did not reach the test";
    EXPECT_EQ(std::string(got), prefix);
    if (std::string(AR2BMP_WINEARCH) == "win32") {
        BOOL wow64 = TRUE;
        ASSERT_TRUE(IsWow64Process(GetCurrentProcess(), &wow64));
        EXPECT_FALSE(wow64) << "a 32-bit process in a 64-bit prefix";
    }
}
