// Which picture of an archive a file given to --put goes to: "N=FILE" names the running number
// (decimal, as --json's "number"), any other argument is a file named as the extractor names
// its pictures.
#pragma once

#include <string>
#include <string_view>

struct picture_argument {
    std::string argument; // as given, for messages
    std::string path;     // the picture file
    int number = -1;      // the picture's running number
};

// The running number a file name (without directory) gives in the archive whose base name is
// base: base, the index characters, ".BMP" or ".PNG", letter case ignored. -1 when the name
// is not of that form.
int number_from_name(std::string_view base, std::string_view file_name);

// Reads one PICTURE argument for the archive of base name base. False, with the reason, when
// it names no picture number.
bool read_picture_argument(std::string_view base, const std::string &argument,
                           picture_argument &out, std::string &reason);
