// The host layer: what the driver needs of the platform, and nothing more. One source file
// per host implements it; the rest of the program is the same code everywhere.
#pragma once

#include <string>

struct host_entry {
    std::string name;  // the entry's name, without its directory
    bool is_directory; // directories match patterns too and are passed over by the caller
};

// The directory entries matching input_path, whose last component may hold "*" and "?".
// host_find_first gives the first (false when nothing matches), host_find_next each further
// one (false at the end), host_find_close ends the enumeration.
bool host_find_first(const std::string &input_path, host_entry &entry);
bool host_find_next(host_entry &entry);
void host_find_close();

// Asks the user for an archive when the command line names none. False when the user
// cancelled or no way of asking exists; the caller then ends with status 1.
bool host_pick_input(std::string &input_path);

// Whether every argument after the program's name is an input path (a host whose shell
// expands patterns into many arguments) or only the first one.
extern const bool host_takes_every_argument;

// "Not enough memory", in the host's console encoding.
extern const char host_out_of_memory_message[];
