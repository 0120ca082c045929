// The POSIX host layer.
//
// Enumeration reads the input path's directory (the current one when the path names none)
// and keeps the entries whose names match the last component. "*" and "?" are the only
// wildcards and letter case is ignored, as on the archives' home platform. Matches come
// sorted by the bytes of their names so that a run is repeatable.
#include "driver/host.h"

#include <algorithm>
#include <cstdio>
#include <dirent.h>
#include <sys/stat.h>
#include <vector>

const bool host_takes_every_argument = true;
const char host_out_of_memory_message[] = "メモリが足りません。\n";

static std::vector<host_entry> matches;
static std::size_t next_match = 0;

static unsigned char fold_case(char c) {
    auto byte = static_cast<unsigned char>(c);
    return byte >= 'a' && byte <= 'z' ? static_cast<unsigned char>(byte - 'a' + 'A') : byte;
}

// Matches name against pattern. After a mismatch the last "*" absorbs one more character,
// which is enough for patterns of "*" and "?": the work stays within |pattern| * |name|.
static bool wildcard_match(const std::string &pattern, const std::string &name) {
    std::size_t p = 0, n = 0;
    std::size_t star = std::string::npos, star_name = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            star_name = n;
        } else if (p < pattern.size() &&
                   (pattern[p] == '?' || fold_case(pattern[p]) == fold_case(name[n]))) {
            ++p;
            ++n;
        } else if (star != std::string::npos) {
            p = star + 1;
            n = ++star_name;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

static bool next_entry(host_entry &entry) {
    if (next_match >= matches.size())
        return false;
    entry = matches[next_match++];
    return true;
}

bool host_find_first(const std::string &input_path, host_entry &entry) {
    std::size_t cut = input_path.find_last_of("\\:/");
    std::string dir = cut == std::string::npos ? "" : input_path.substr(0, cut + 1);
    std::string pattern = cut == std::string::npos ? input_path : input_path.substr(cut + 1);
    matches.clear();
    next_match = 0;
    DIR *listing = opendir(dir.empty() ? "." : dir.c_str());
    if (listing == nullptr)
        return false;
    while (const dirent *found = readdir(listing)) {
        std::string name = found->d_name;
        if (name == "." || name == ".." || !wildcard_match(pattern, name))
            continue;
        struct stat info;
        bool is_directory = stat((dir + name).c_str(), &info) == 0 && S_ISDIR(info.st_mode);
        matches.push_back({name, is_directory});
    }
    closedir(listing);
    std::sort(matches.begin(), matches.end(),
              [](const host_entry &a, const host_entry &b) { return a.name < b.name; });
    return next_entry(entry);
}

bool host_find_next(host_entry &entry) {
    return next_entry(entry);
}

void host_find_close() {
    matches.clear();
    next_match = 0;
}

bool host_pick_input(std::string &) {
    std::fputs("usage: ar2bmp ARCHIVE...   (paths of .AR2 or .ARC archives; \"*\" and \"?\" "
               "match any characters)\n",
               stderr);
    return false;
}
