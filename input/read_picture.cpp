// Picture files: BMP or PNG, told apart by their first bytes.
#include "ar2bmp/edit.h"

namespace ar2bmp {

status read_picture_file(std::span<const std::uint8_t> file, picture_file &out) {
    (void)file;
    out = picture_file{};
    out.reason = "picture files cannot be read yet";
    return status::bad_picture_file;
}

} // namespace ar2bmp
