// The command line: options and inputs in any order; "--" ends the options.
#pragma once

#include "driver/extract_job.h"

#include <string>
#include <vector>

struct options {
    run_settings settings;
    std::string output_dir;          // -o, as given; "" for the program's own directory
    unsigned jobs = 0;               // -j; 0 for the number of processors
    std::vector<std::string> inputs; // paths that may hold wildcards; with --put, the pictures
    std::string put_archive;         // --put ARCHIVE; "" when extracting
    bool dry_run = false;            // --dry-run: with --put, check and tell, write nothing
    bool map_colours = false;        // --map-colours: with --put, the nearest palette colour
    bool serve = false;              // --serve: the studio for the archives of inputs
    unsigned port = 0;               // --port: with --serve; 0 for any free one
    bool open_browser = false;       // --open: with --serve, start the default browser
};

enum class parse_result {
    run,  // go on with the options
    done, // help or version printed: end with status 0
    bad,  // a message and the usage are printed on standard error: end with status 2
};

// Parses arguments (argument 0 first).
parse_result parse_options(const std::vector<std::string> &arguments, options &out);
