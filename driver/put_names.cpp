// Picture arguments of --put. A file name is matched by inverting the extractor's naming rule:
// two index characters (the first 0-9 or A-Z, the second 0-9 or A-F) give 16 x first + second
// for numbers 0 to 575; from 576 on the number is written in three or more hexadecimal digits.
// A candidate is accepted only when the naming rule gives the same name back (letter case
// ignored), so "G0" and "100" are not both read as 256.
#include "driver/put_names.h"
#include "ar2bmp/ar2bmp.h"
#include "driver/directories.h"

#include <charconv>

namespace {

// Numbers of this size are far beyond the pictures an archive of archive_capacity bytes can
// hold; the bound keeps the arithmetic from overflowing.
constexpr long long largest_number = 1 << 24;

char upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool same_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (upper(a[i]) != upper(b[i]))
            return false;
    return true;
}

// The value of one digit or capital letter (letter case ignored), 0-35, or -1.
int digit_value(char c) {
    c = upper(c);
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'Z')
        return c - 'A' + 10;
    return -1;
}

// The number the index characters stand for, before the check against the naming rule.
long long index_value(std::string_view index) {
    if (index.size() == 2) {
        int high = digit_value(index[0]);
        int low = digit_value(index[1]);
        return high < 0 || low < 0 || low > 15 ? -1 : high * 16 + low;
    }
    long long value = 0;
    for (char c : index) {
        int d = digit_value(c);
        if (d < 0 || d > 15 || value > largest_number)
            return -1;
        value = value * 16 + d;
    }
    return index.size() >= 3 && value <= largest_number ? value : -1;
}

} // namespace

int number_from_name(std::string_view base, std::string_view file_name) {
    constexpr std::size_t extension_size = 4; // ".BMP", ".PNG"
    if (file_name.size() < base.size() + 2 + extension_size ||
        !same_ignoring_case(file_name.substr(0, base.size()), base))
        return -1;
    std::string_view extension = file_name.substr(file_name.size() - extension_size);
    if (!same_ignoring_case(extension, ".BMP") && !same_ignoring_case(extension, ".PNG"))
        return -1;
    std::string_view index =
        file_name.substr(base.size(), file_name.size() - base.size() - extension_size);
    long long value = index_value(index);
    if (value < 0)
        return -1;
    auto number = static_cast<int>(value);
    return same_ignoring_case(ar2bmp::picture_name(base, number, extension), file_name) ? number
                                                                                        : -1;
}

bool read_picture_argument(std::string_view base, const std::string &argument,
                           picture_argument &out, std::string &reason) {
    out.argument = argument;
    std::size_t equals = argument.find('=');
    std::size_t digits = argument.find_first_not_of("0123456789");
    if (equals != std::string::npos && equals > 0 && digits == equals) {
        long long value = -1;
        std::from_chars_result read =
            std::from_chars(argument.data(), argument.data() + equals, value);
        if (read.ec != std::errc() || value > largest_number || equals + 1 == argument.size()) {
            reason = "N=FILE needs a picture number and a file";
            return false;
        }
        out.number = static_cast<int>(value);
        out.path = argument.substr(equals + 1);
        return true;
    }
    out.path = argument;
    out.number = number_from_name(base, file_part(argument));
    if (out.number >= 0)
        return true;
    reason = "not named like a picture of the archive (" + ar2bmp::picture_name(base, 0, ".BMP") +
             ", " + ar2bmp::picture_name(base, 0, ".PNG") + ", ...); give N=FILE for another name";
    return false;
}
