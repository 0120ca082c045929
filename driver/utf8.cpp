// The lead byte tells the sequence's length, continuation bytes are 10xxxxxx, and overlong
// forms, surrogates and code points past U+10FFFF are refused.
#include "driver/utf8.h"

// Precondition: i is less than text.size(), as the lead byte is read before any check of length.
// For E2 82 AC the result is 3.
std::size_t utf8_sequence(std::string_view text, std::size_t i) {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[i + k]); };
    unsigned lead = byte(0);
    std::size_t length = lead >= 0xC2 && lead <= 0xDF   ? 2
                         : lead >= 0xE0 && lead <= 0xEF ? 3
                         : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                        : 0;
    // Also refuses a sequence cut off by the end of the text, before its missing bytes are read.
    if (length == 0 || i + length > text.size())
        return 0;
    for (std::size_t k = 1; k < length; ++k)
        if ((byte(k) & 0xC0) != 0x80)
            return 0;
    unsigned second = byte(1);
    // Only the second byte can still be wrong here: E0 80 80 is overlong, and ED A0 80 would be a
    // surrogate.
    bool refused = (lead == 0xE0 && second < 0xA0) || (lead == 0xED && second > 0x9F) ||
                   (lead == 0xF0 && second < 0x90) || (lead == 0xF4 && second > 0x8F);
    return refused ? 0 : length;
}

std::string json_string(std::string_view text) {
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size();) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
            ++i;
        } else if (c < 0x20) {
            static constexpr char hex[] = "0123456789ABCDEF";
            out += "\\u00";
            out += hex[c >> 4];
            out += hex[c & 15];
            ++i;
        } else if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
        } else if (std::size_t length = utf8_sequence(text, i)) {
            out.append(text.substr(i, length));
            i += length;
        } else {
            // Goes on by a single byte, so a cut-off E2 82 at the end gives two replacement
            // characters.
            out += utf8_replacement;
            ++i;
        }
    }
    return out + "\"";
}
