// --serve: the studio. The program serves the --html page's cards for every picture of the
// archives given, on 127.0.0.1 only, to whoever has the address it prints (which holds a fresh
// random token); the page and scripts put edited pictures back through the interface of
// driver/serve_http.cpp. Not in the library, which stays free of networking.
#pragma once

#include "driver/options.h"

#include <string>
#include <string_view>

// Serves until interrupted or asked to stop; returns the exit status.
int run_serve(const options &o);

// 32 random bytes from the system's source, as 64 hexadecimal digits.
std::string make_token();
// Whether given is the token, in a time that does not depend on where they first differ.
bool same_token(std::string_view given, std::string_view token);

// The studio's page, which names the token for the requests its scripts make
// (driver/serve_page.cpp), and the scripts it loads: {address, text} each.
// The page, with the index of studio::page_index.
std::string studio_page(const std::string &token, const std::string &index);
extern const char *const studio_scripts[2][2];
