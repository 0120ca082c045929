// UTF-8 as the program's texts check it: listings and the index page show every name, and a
// byte that does not belong to a valid sequence is shown as U+FFFD.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The length of the valid UTF-8 sequence that starts at text[i] (a byte of 0x80 or more), or
// 0 when none does.
std::size_t utf8_sequence(std::string_view text, std::size_t i);

// U+FFFD REPLACEMENT CHARACTER, in UTF-8.
inline constexpr char utf8_replacement[] = "\xEF\xBF\xBD";

// A JSON string, quoted: quotes, backslashes and control characters escaped; bytes that are
// not UTF-8 become U+FFFD, so that every line parses.
std::string json_string(std::string_view text);
