// --put: edited pictures back into an archive. Every picture is checked first; the new
// archive is written only when all of them go in, and then in one step (a new file renamed
// over the old one), so that the archive is never half written.
#pragma once

#include <string>
#include <vector>

struct put_settings {
    std::string archive;               // ARCHIVE as given
    std::string output_dir;            // -o DIR as given, or "" to replace ARCHIVE itself
    bool dry_run = false;              // check and tell, write nothing
    std::vector<std::string> pictures; // PICTURE arguments as given
    bool map_colours = false;          // a palette's missing colour takes the nearest entry
};

// Does the whole put and prints its lines and messages. Returns the exit status: 0 when every
// picture went in (or would, for a dry run), 1 when anything failed and nothing was written.
int run_put(const put_settings &settings);
