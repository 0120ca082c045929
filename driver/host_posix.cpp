// The POSIX host layer.
//
// Enumeration reads the input path's directory (the current one when the path names none)
// and keeps the entries whose names match the last component. "*" and "?" are the only
// wildcards and letter case is ignored, as on the archives' home platform. Matches come
// sorted by the bytes of their names so that a run is repeatable.
#include "driver/host.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

const bool host_takes_every_argument = true;
const char host_out_of_memory_message[] = "メモリが足りません。\n";

// The matches of the current enumeration: their names, each ended by a zero byte, in one
// text, and where each starts; both keep their storage from one enumeration to the next.
struct match {
    std::size_t name; // offset in match_names
    bool is_directory;
};
static std::string match_names;
static std::vector<match> matches;
static std::size_t next_match = 0;
static std::string search_dir; // the input path's directory part, with its separator
static std::string entry_path; // search_dir and an entry's name, for stat

static unsigned char fold_case(char c) {
    auto byte = static_cast<unsigned char>(c);
    return byte >= 'a' && byte <= 'z' ? static_cast<unsigned char>(byte - 'a' + 'A') : byte;
}

// Matches name against pattern (length pattern_size). After a mismatch the last "*" absorbs
// one more character, which is enough for patterns of "*" and "?": the work stays within
// |pattern| * |name|.
static bool wildcard_match(const char *pattern, std::size_t pattern_size, const char *name) {
    std::size_t p = 0, n = 0;
    std::size_t star = std::string::npos, star_name = 0;
    while (name[n] != '\0') {
        if (p < pattern_size && pattern[p] == '*') {
            star = p++;
            star_name = n;
        } else if (p < pattern_size &&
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
    while (p < pattern_size && pattern[p] == '*')
        ++p;
    return p == pattern_size;
}

static bool next_entry(host_entry &entry) {
    if (next_match >= matches.size())
        return false;
    const match &m = matches[next_match++];
    entry.name = match_names.c_str() + m.name;
    entry.is_directory = m.is_directory;
    return true;
}

bool host_find_first(const std::string &input_path, host_entry &entry) {
    std::size_t cut = input_path.find_last_of("\\:/");
    std::size_t pattern_start = cut == std::string::npos ? 0 : cut + 1;
    const char *pattern = input_path.c_str() + pattern_start;
    std::size_t pattern_size = input_path.size() - pattern_start;
    search_dir.assign(input_path, 0, pattern_start);
    match_names.clear();
    matches.clear();
    next_match = 0;
    DIR *listing = opendir(search_dir.empty() ? "." : search_dir.c_str());
    if (listing == nullptr)
        return false;
    while (const dirent *found = readdir(listing)) {
        const char *name = found->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0 ||
            !wildcard_match(pattern, pattern_size, name))
            continue;
        entry_path = search_dir;
        entry_path += name;
        struct stat info;
        bool is_directory = stat(entry_path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
        matches.push_back({match_names.size(), is_directory});
        match_names += name;
        match_names += '\0';
    }
    closedir(listing);
    const char *names = match_names.c_str();
    std::sort(matches.begin(), matches.end(), [names](const match &a, const match &b) {
        return std::strcmp(names + a.name, names + b.name) < 0;
    });
    return next_entry(entry);
}

bool host_find_next(host_entry &entry) {
    return next_entry(entry);
}

void host_find_close() {
    matches.clear();
    match_names.clear();
    next_match = 0;
}

// --- Asking for the archive -----------------------------------------------------------
//
// In a desktop session with zenity at hand, a file dialog; else, on a terminal, a prompt;
// else nothing can be asked. zenity is started with an argument vector, no shell, so that no
// part of the answer or of the environment is read as a command.

static bool desktop_session() {
    const char *x11 = std::getenv("DISPLAY");
    const char *wayland = std::getenv("WAYLAND_DISPLAY");
    return (x11 != nullptr && *x11 != '\0') || (wayland != nullptr && *wayland != '\0');
}

// The full path of an executable named name in a directory of PATH, or "".
static std::string find_on_path(const char *name) {
    const char *path = std::getenv("PATH");
    std::string dirs = path != nullptr ? path : "";
    for (std::size_t start = 0; start <= dirs.size();) {
        std::size_t end = dirs.find(':', start);
        if (end == std::string::npos)
            end = dirs.size();
        std::string candidate = dirs.substr(start, end - start);
        candidate = (candidate.empty() ? "." : candidate) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = end + 1;
    }
    return "";
}

static void drop_line_end(std::string &text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
}

// Runs zenity's file selection and reads the chosen path from its standard output.
static bool pick_with_zenity(const std::string &zenity, std::string &input_path) {
    int out[2];
    if (pipe(out) != 0)
        return false;
    pid_t child = fork();
    if (child < 0)
        return false;
    if (child == 0) {
        dup2(out[1], 1);
        close(out[0]);
        close(out[1]);
        const char *argv[] = {zenity.c_str(), "--file-selection", "--title=ar2bmp",
                              // The archives' names may be in either letter case.
                              "--file-filter=ソラネの画像ファイル | *.[Aa][Rr]2 *.[Aa][Rr][Cc]",
                              nullptr};
        execv(zenity.c_str(), const_cast<char *const *>(argv));
        _exit(127);
    }
    close(out[1]);
    std::string answer;
    char chunk[512];
    for (ssize_t got; (got = read(out[0], chunk, sizeof chunk)) != 0;) {
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            break;
        answer.append(chunk, static_cast<std::size_t>(got));
    }
    close(out[0]);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    drop_line_end(answer);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || answer.empty())
        return false;
    input_path = answer;
    return true;
}

// Asks on the terminal; an empty line or the end of input cancels.
static bool pick_with_prompt(std::string &input_path) {
    std::fputs("ar2bmp: path of the archive (.AR2 or .ARC), empty to cancel: ", stderr);
    std::fflush(stderr);
    std::string line;
    int c;
    while ((c = std::getchar()) != EOF && c != '\n')
        line += static_cast<char>(c);
    if (c == EOF)
        std::fputs("\n", stderr);
    drop_line_end(line);
    if (line.empty())
        return false;
    input_path = line;
    return true;
}

bool host_pick_input(std::string &input_path) {
    if (desktop_session()) {
        std::string zenity = find_on_path("zenity");
        if (!zenity.empty())
            return pick_with_zenity(zenity, input_path);
    }
    if (isatty(0))
        return pick_with_prompt(input_path);
    std::fputs("usage: ar2bmp ARCHIVE...   (paths of .AR2 or .ARC archives; \"*\" and \"?\" "
               "match any characters)\n",
               stderr);
    return false;
}
