// The output directory, made the same way on every host.
#pragma once

#include <string>

// Makes dir (UTF-8) and its missing parents; false with the reason when that fails, also when
// dir names something that is not a directory.
bool make_directories(const std::string &dir, std::string &reason);
