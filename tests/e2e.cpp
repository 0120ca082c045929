#include "tests/e2e.h"

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>

namespace fs = std::filesystem;

workspace make_workspace(const std::string &tag) {
    const testing::TestInfo *info = testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name() + tag;
    std::replace_if(
        name.begin(), name.end(),
        [](char c) { return !std::isalnum(static_cast<unsigned char>(c)) && c != '.'; }, '_');
    fs::path root = fs::path(testing::TempDir()) / ("ar2bmp-" + name);
    fs::remove_all(root);
    fs::create_directories(root / "bin");
    fs::create_directories(root / "data");
    fs::path program = root / "bin" / fs::path(AR2BMP_PROGRAM).filename();
    fs::copy_file(AR2BMP_PROGRAM, program);
    const std::string sep(1, fs::path::preferred_separator);
    return {root.string() + sep, (root / "bin").string() + sep, (root / "data").string() + sep,
            program.string()};
}

run_result run_tool(const workspace &ws, const std::vector<std::string> &arguments,
                    run_options options) {
    return run_program(ws.program, arguments, options);
}

std::vector<std::string> bitmaps_in(const std::string &dir) {
    std::vector<std::string> names;
    for (const fs::directory_entry &entry : fs::directory_iterator(dir))
        if (entry.path().extension() == ".BMP")
            names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

static std::string hex2(std::size_t i) {
    const char *digits = "0123456789ABCDEF";
    return {digits[i / 16 % 16], digits[i % 16]};
}

void expect_bitmaps(const bytes &archive, const std::vector<bytes> &expected) {
    workspace ws = make_workspace();
    write_file(ws.data + "T.ARC", archive);
    run_result r = run_tool(ws, {ws.data + "T.ARC"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, ws.data + "T.ARC\n");
    std::vector<std::string> names;
    for (std::size_t i = 0; i < expected.size(); ++i)
        names.push_back("T" + hex2(i) + ".BMP");
    ASSERT_EQ(bitmaps_in(ws.bin), names) << r.err;
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_TRUE(read_file(ws.bin + names[i]) == expected[i]) << names[i] << " differs";
}

std::string bitmap_problem(const bytes &bitmap) {
    if (bitmap.size() < 54 || bitmap[0] != 'B' || bitmap[1] != 'M')
        return "no bitmap header";
    std::uint32_t width = get_u32(bitmap, 18);
    std::uint32_t height = get_u32(bitmap, 22);
    unsigned bits = bitmap[28] | bitmap[29] << 8;
    std::uint32_t colours = get_u32(bitmap, 46);
    std::uint32_t expected_colours = bits == 4 ? 16 : bits == 8 ? 256 : 0;
    if (bits != 4 && bits != 8 && bits != 24)
        return "bits per pixel " + std::to_string(bits);
    if (colours != expected_colours || get_u32(bitmap, 10) != 54 + 4 * colours ||
        get_u32(bitmap, 14) != 40)
        return "colour table and offsets disagree";
    std::uint64_t stride = (std::uint64_t{width} * bits + 31) / 32 * 4;
    std::uint64_t size = 54 + 4 * std::uint64_t{colours} + stride * height;
    if (get_u32(bitmap, 2) != size || bitmap.size() != size)
        return "size " + std::to_string(bitmap.size()) + ", header says " +
               std::to_string(get_u32(bitmap, 2)) + ", layout needs " + std::to_string(size);
    return "";
}
