// End-to-end test helpers: a scratch workspace holding a copy of the built program, and runs
// of that copy.
#pragma once

#include "tests/fixture.h"
#include "tests/run_program.h"

#include <string>
#include <vector>

struct workspace {
    std::string root;    // the scratch directory, with a trailing separator
    std::string bin;     // holds the program's copy, so that its bitmaps land here
    std::string data;    // for the archives
    std::string program; // the copy's full path
};

// Where a file the tests need lies: the build's own path, or, when AR2BMP_TEST_FILES names a
// directory holding copies (for a run as another user who cannot reach the build), the copy
// called name there.
std::string test_file(const char *build_path, const char *name);

// A fresh workspace for the running test; a test that needs two tells them apart by tag.
workspace make_workspace(const std::string &tag = "");

run_result run_tool(const workspace &ws, const std::vector<std::string> &arguments,
                    run_options options = {});

// The names of the .BMP files in a directory, sorted.
std::vector<std::string> bitmaps_in(const std::string &dir);

// Writes one archive into the workspace's data directory and runs the tool on it; expects
// status 0 and exactly the given bitmaps, named BASE00.BMP onwards.
void expect_bitmaps(const bytes &archive, const std::vector<bytes> &expected);
