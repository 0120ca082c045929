// Names and texts: output file names, record kinds, statuses and the messages of failures,
// the library's version.
//
// Output names: the archive's base name (its file name up to the first "."), two index
// characters, the extension. The characters come from number / 16 and number % 16: a value d
// becomes the character 48 + d, plus 7 when that is above "9". Numbers 0-255 give "00" to
// "FF" and 256-575 continue "G0" to "ZF". From 576 on that rule would give punctuation, so
// those numbers are written as three or more uppercase hexadecimal digits ("240" for 576):
// longer than two characters, they cannot meet a name of the two-character range.
#include "ar2bmp/ar2bmp.h"
#include "ar2bmp/edit.h"

namespace ar2bmp {

namespace {

constexpr int two_character_numbers = 36 * 16;

char index_character(int value) {
    char c = static_cast<char>('0' + value);
    return c > '9' ? static_cast<char>(c + 7) : c;
}

} // namespace

std::string_view base_name(std::string_view file_name) noexcept {
    return file_name.substr(0, file_name.find('.'));
}

std::string picture_name(std::string_view base, int number, std::string_view extension) {
    std::string name(base);
    if (number >= 0 && number < two_character_numbers) {
        name += index_character(number / 16);
        name += index_character(number % 16);
    } else {
        std::string digits;
        for (auto rest = static_cast<unsigned>(number); rest > 0 || digits.size() < 3; rest /= 16)
            digits.insert(digits.begin(), "0123456789ABCDEF"[rest % 16]);
        name += digits;
    }
    name += extension;
    return name;
}

const char *version() noexcept {
    return AR2BMP_VERSION_STRING;
}

const char *kind_name(picture_kind k) noexcept {
    switch (k) {
    case picture_kind::container_item:
        return "container";
    case picture_kind::compressed:
        return "compressed";
    case picture_kind::sixteen_bit:
        return "16-bit";
    case picture_kind::raw_frame:
        break;
    }
    return "raw";
}

const char *status_text(status s) noexcept {
    switch (s) {
    case status::ok:
        return "done";
    case status::too_large:
        return "larger than 2867200 bytes";
    case status::read_failed:
        return "the archive could not be read";
    case status::stopped:
        return "stopped by the picture sink";
    case status::write_failed:
        return "the output could not be written";
    case status::refused:
        return "the picture has no pixels to write";
    case status::empty_picture:
        return "a PNG cannot have a width or height of 0";
    case status::encode_failed:
        return "the deflate library failed";
    case status::bad_picture_file:
        return "the picture file cannot be read";
    case status::not_put:
        return "a picture cannot be put into the archive";
    case status::bad_bits:
        return "bits per pixel is not 24, 8 or 4";
    case status::odd_width:
        return "a 16-colour picture's width is odd";
    case status::picture_too_large:
        return "larger than 921600 bytes of pixels, 65535 rows or 196605 bytes a row";
    case status::pixels_short:
        return "fewer pixel bytes than width and height need";
    case status::palette_mismatch:
        return "the palette does not have 256 (8 bits) or 16 (4 bits) colours";
    case status::unknown_number:
        return "the archive has no picture of that number";
    case status::repeated_number:
        return "the number was given twice with different pictures";
    case status::stored_refused:
        return "the stored picture cannot be read";
    case status::bad_picture:
        return "the new picture's fields disagree";
    case status::size_mismatch:
        return "the new picture's size is not the stored picture's";
    case status::not_in_palette:
        return "a colour of the new picture is not in the stored palette";
    case status::does_not_fit:
        return "the new picture does not fit in its place";
    case status::shared_differ:
        return "numbers that share their bytes were given different pictures";
    case status::shared_overlap:
        return "the stored bytes lie inside another picture's record";
    case status::check_failed:
        return "the new archive did not read back as intended";
    case status::invalid_argument:
        return "invalid argument";
    case status::buffer_too_small:
        return "the buffer is too small";
    case status::no_palette:
        return "a picture of 15-bit colours has no palette";
    case status::out_of_memory:
        break;
    }
    return "out of memory";
}

// Where a status stands for several reasons, what failed has the words.
const char *message(status s, const picture &p) noexcept {
    return s == status::refused && p.refusal != nullptr ? p.refusal : status_text(s);
}

const char *message(status s, const picture_file &f) noexcept {
    return s == status::bad_picture_file && !f.reason.empty() ? f.reason.c_str() : status_text(s);
}

const char *message(status s, const put_result &r) noexcept {
    return s != status::ok && s == r.why && !r.reason.empty() ? r.reason.c_str() : status_text(s);
}

} // namespace ar2bmp
