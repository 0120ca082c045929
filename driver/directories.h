// Paths' directories: the output directory, made the same way on every host, and a path's
// directory part and last component (common/paths.h, as the C interface cuts them too).
#pragma once

#include "common/paths.h"

#include <string>

// Makes dir (UTF-8) and its missing parents; false with the reason when that fails, also when
// dir names something that is not a directory.
bool make_directories(const std::string &dir, std::string &reason);

using ar2bmp::detail::directory_part;
using ar2bmp::detail::file_part;
using ar2bmp::detail::last_component;
