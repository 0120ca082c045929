// --put: edited pictures back into an archive. Every picture is checked first; the new
// archive is written only when all of them go in, and then in one step (a new file renamed
// over the old one), so that the archive is never half written.
#pragma once

#include "ar2bmp/edit.h"

#include <string>
#include <vector>

// Picture files are read whole; none of the forms read holds a picture of the archive's
// largest size in more than a few megabytes, so a larger file is refused before it is read.
inline constexpr long long put_picture_file_limit = 64ll << 20;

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

// One picture's outcome in --put's words, for the studio (driver/serve_studio.cpp): the line
// --put prints for a picture that goes in (from: the file as given) and its notes, or, for one
// that does not, the reason ("picture 3 needs 3012 bytes, its place has 2048").
struct put_words {
    std::string line, refusal;
    std::vector<std::string> notes;
};
put_words words_for(const ar2bmp::put_result &r, const std::string &from);

// Reads a file whole, as --put reads its files; false with the problem ("cannot open the file:
// REASON", "the file is too large" past limit bytes, "cannot read the file").
bool read_file_whole(const std::string &path, long long limit, std::vector<std::uint8_t> &out,
                     std::string &problem);
