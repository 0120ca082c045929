/*
 * Gives a test its own directory with a copy of the built program in it, runs that copy and checks
 * the bitmaps it leaves there. The directories lie below one root per process, which is made when
 * first asked for and handed to googletest, whose end-of-run hook removes it. A test calls
 * make_workspace first; run_tool then starts the copy, and bitmaps_in lists what it wrote beside
 * itself.
 */
#include "tests/e2e.h"
#include "ar2bmp/ar2bmp.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <random>

namespace fs = std::filesystem;

std::string test_file(const char *build_path, const char *name) {
    const char *copies = std::getenv("AR2BMP_TEST_FILES");
    return copies != nullptr && *copies != '\0' ? std::string(copies) + "/" + name : build_path;
}

namespace {

// Each run of the suite works below a directory of its own, so that runs side by side (two
// checkouts, two presets) never share a workspace; it is removed when every test passed.
class scratch_root final : public testing::Environment {
  public:
    const fs::path &path() {
        if (path_.empty()) {
            std::random_device seed;
            std::mt19937_64 random(
                seed() ^ static_cast<std::uint64_t>(
                             std::chrono::steady_clock::now().time_since_epoch().count()));
            for (;;) {
                char name[32];
                std::snprintf(name, sizeof name, "ar2bmp-tests-%016llx",
                              static_cast<unsigned long long>(random()));
                fs::path candidate = fs::path(testing::TempDir()) / name;
                // True only when this call made the directory, so a name that another run already
                // took leads to a new draw instead of a shared root.
                if (fs::create_directories(candidate)) {
                    path_ = candidate;
                    break;
                }
            }
        }
        return path_;
    }
    void TearDown() override {
        std::error_code ignored;
        // After a failure the workspaces stay on disk. The error_code overload keeps a failed
        // removal from throwing here.
        if (!path_.empty() && !testing::UnitTest::GetInstance()->Failed())
            fs::remove_all(path_, ignored);
    }

  private:
    fs::path path_;
};

scratch_root &scratch() {
    // googletest owns the environment and deletes it after the run, so nothing here may delete it.
    static scratch_root *root =
        static_cast<scratch_root *>(testing::AddGlobalTestEnvironment(new scratch_root));
    return *root;
}

// Made before the tests run, so that its TearDown runs after them.
const bool scratch_registered = (scratch(), true);

} // namespace

workspace make_workspace(const std::string &tag) {
    // Null outside a running test, so a workspace cannot be made from a static initialiser.
    const testing::TestInfo *info = testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name() + tag;
    // Parameterised tests have slashes in their names, which would open subdirectories: A/B.c/0
    // becomes A_B.c_0.
    std::replace_if(
        name.begin(), name.end(),
        [](char c) { return !std::isalnum(static_cast<unsigned char>(c)) && c != '.'; }, '_');
    fs::path root = scratch().path() / name;
    // A second call with the same tag in one test empties the first workspace.
    fs::remove_all(root);
    fs::create_directories(root / "bin");
    fs::create_directories(root / "data");
    fs::path program = root / "bin" / fs::path(AR2BMP_PROGRAM).filename();
    fs::copy_file(test_file(AR2BMP_PROGRAM, "ar2bmp"), program);
    const std::string sep(1, fs::path::preferred_separator);
    return {utf8_text(root) + sep, utf8_text(root / "bin") + sep, utf8_text(root / "data") + sep,
            utf8_text(program)};
}

run_result run_tool(const workspace &ws, const std::vector<std::string> &arguments,
                    run_options options) {
    return run_program(ws.program, arguments, options);
}

std::vector<std::string> bitmaps_in(const std::string &dir) {
    std::vector<std::string> names;
    for (const fs::directory_entry &entry : fs::directory_iterator(utf8_path(dir)))
        if (entry.path().extension() == ".BMP")
            names.push_back(utf8_text(entry.path().filename()));
    // directory_iterator promises no order, and callers compare the whole list.
    std::sort(names.begin(), names.end());
    return names;
}

void expect_bitmaps(const bytes &archive, const std::vector<bytes> &expected) {
    workspace ws = make_workspace();
    write_file(ws.data + "T.ARC", archive);
    run_result r = run_tool(ws, {ws.data + "T.ARC"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, ws.data + "T.ARC\n");
    std::vector<std::string> names;
    for (std::size_t i = 0; i < expected.size(); ++i)
        names.push_back(ar2bmp::picture_name("T", static_cast<int>(i), ".BMP"));
    // Stops here when the names differ, since the loop below reads one file per expected name.
    ASSERT_EQ(bitmaps_in(ws.bin), names) << r.err;
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_TRUE(read_file(ws.bin + names[i]) == expected[i]) << names[i] << " differs";
}
