// A path's last component and its directory part, cut after the last "\", ":" or "/": the
// separators of every host's paths, as an archive's or a picture's name may come from any
// host. Shared by the program (driver/) and the C interface (capi/), which names pictures
// after the archive's file name.
#pragma once

#include <cstddef>
#include <string_view>

namespace ar2bmp::detail {

// Where the last component of path starts: after its last separator; 0 when it has none.
inline std::size_t last_component(std::string_view path) noexcept {
    std::size_t cut = path.find_last_of("\\:/");
    return cut == std::string_view::npos ? 0 : cut + 1;
}

// The directory part (up to and with the last separator; empty when there is none).
inline std::string_view directory_part(std::string_view path) noexcept {
    return path.substr(0, last_component(path));
}

// The last component: the file name without its directory.
inline std::string_view file_part(std::string_view path) noexcept {
    return path.substr(last_component(path));
}

} // namespace ar2bmp::detail
