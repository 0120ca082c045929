// The program as a function: the command line in, the exit status out. driver/entry.cpp is the
// executable's main(); the Python module's `python -m ar2bmp` calls the same function.
#pragma once

#include "driver/extract_job.h"

#include <string>
#include <vector>

// Runs the program on arguments (UTF-8, argument 0 first) once host_start() has run, and
// returns its exit status; standard output is closed at the end.
int run_program(const std::vector<std::string> &arguments);

// The archives the inputs name, as a run lists them (wildcards expanded, directories passed
// over, a file that is not regular or a listing that failed as the job's problem).
std::vector<archive_job> list_input_archives(const std::vector<std::string> &inputs);

// --serve, where the program has it: the studio program (ar2bmp-studio, the program with the
// HTTP server library) sets it before the run; ar2bmp itself runs that program in its place
// for --serve, and the Python module and a build without the library have none.
struct options;
extern int (*serve_program)(const options &o);
inline constexpr char studio_program[] = "ar2bmp-studio";
