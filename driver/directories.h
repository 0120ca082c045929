// Paths' directories: the output directory, made the same way on every host, and where a
// path's last component starts.
#pragma once

#include <string>

// Makes dir (UTF-8) and its missing parents; false with the reason when that fails, also when
// dir names something that is not a directory.
bool make_directories(const std::string &dir, std::string &reason);

// Where the last component of path starts: after its last "\", ":" or "/", the separators of
// every host's paths; 0 when it has none. What comes before is its directory part.
std::size_t last_component(const std::string &path);
