// The output directory: made with its missing parents through the file system library, the
// same on every host; only the conversion of the UTF-8 name is the host's.
#include "driver/directories.h"
#include "driver/host.h"

#include <system_error>

bool make_directories(const std::string &dir, std::string &reason) {
    std::filesystem::path p = host_path(dir);
    std::error_code error;
    std::filesystem::create_directories(p, error);
    if (!error && std::filesystem::is_directory(p, error))
        return true;
    reason = error ? error.message() : "not a directory";
    return false;
}
