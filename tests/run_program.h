// Runs a program as a child process and collects what it printed and its exit status.
#pragma once

#include <string>
#include <vector>

struct run_options {
    std::string working_dir;        // "" keeps the test's own
    long long file_size_limit = -1; // bytes a file may grow to, or -1 for no limit
    std::string standard_input;     // a file to read standard input from; "" for none
    std::string preload;            // a shared library to preload into the program (POSIX)
    std::string argv0;              // argument 0 when it should differ from the program's path
};

struct run_result {
    int status = -1; // exit status, or -1 when the program did not exit normally
    std::string out; // standard output
    std::string err; // standard error
};

run_result run_program(const std::string &program, const std::vector<std::string> &arguments,
                       const run_options &options = {});
