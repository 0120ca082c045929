// The studio's token: whoever has it may read and write the archives served, so it is made
// from the system's random source (std::random_device reads the kernel's generator with
// libstdc++ on Linux) and compared in a time that tells nothing of how much of it a guess got
// right.
#include "driver/serve.h"

#include <random>

std::string make_token() {
    static constexpr char hex[] = "0123456789abcdef";
    std::random_device source;
    std::string token;
    for (int i = 0; i < 8; ++i) {
        std::uint32_t word = source();
        for (int k = 0; k < 8; ++k, word >>= 4)
            token += hex[word & 15];
    }
    return token;
}

bool same_token(std::string_view given, std::string_view token) {
    // Every byte of the token is looked at, whatever the given text's length.
    unsigned difference = given.size() == token.size() ? 0u : 1u;
    for (std::size_t i = 0; i < token.size(); ++i) {
        unsigned char g = i < given.size() ? static_cast<unsigned char>(given[i]) : 0;
        difference |= g ^ static_cast<unsigned char>(token[i]);
    }
    return difference == 0;
}
