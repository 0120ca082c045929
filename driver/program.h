// The program as a function: the command line in, the exit status out. driver/entry.cpp is the
// executable's main(); the Python module's `python -m ar2bmp` calls the same function.
#pragma once

#include <string>
#include <vector>

// Runs the program on arguments (UTF-8, argument 0 first) once host_start() has run, and
// returns its exit status; standard output is closed at the end.
int run_program(const std::vector<std::string> &arguments);
