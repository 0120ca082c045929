// The POSIX host layer.
//
// Enumeration reads the input path's directory (the current one when the path names none)
// and keeps the entries whose names match the last component. "*" and "?" are the only
// wildcards and letter case is ignored, as on the archives' home platform. Matches come
// sorted by the bytes of their names so that a run is repeatable. Texts are passed through
// as the file system holds them (UTF-8 on any usual system).
#include "driver/host.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

const bool host_takes_every_argument = true;
const char host_separator = '/';
const char host_out_of_memory_message[] = "メモリが足りません。\n";

std::vector<std::string> host_arguments(int argc, char **argv) {
    return std::vector<std::string>(argv, argv + argc);
}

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

void host_find(const std::string &input_path, std::vector<host_entry> &entries) {
    std::size_t cut = input_path.find_last_of("\\:/");
    std::size_t pattern_start = cut == std::string::npos ? 0 : cut + 1;
    const char *pattern = input_path.c_str() + pattern_start;
    std::size_t pattern_size = input_path.size() - pattern_start;
    std::string search_dir(input_path, 0, pattern_start);
    DIR *listing = opendir(search_dir.empty() ? "." : search_dir.c_str());
    if (listing == nullptr)
        return;
    std::size_t first = entries.size();
    while (const dirent *found = readdir(listing)) {
        const char *name = found->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0 ||
            !wildcard_match(pattern, pattern_size, name))
            continue;
        std::string entry_path = search_dir + name;
        struct stat info;
        bool is_directory = stat(entry_path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
        entries.push_back({name, is_directory});
    }
    closedir(listing);
    std::sort(entries.begin() + static_cast<std::ptrdiff_t>(first), entries.end(),
              [](const host_entry &a, const host_entry &b) {
                  return std::strcmp(a.name.c_str(), b.name.c_str()) < 0;
              });
}

std::FILE *host_open(const std::string &path, const char *mode) {
    return std::fopen(path.c_str(), mode);
}

void host_remove(const std::string &path) {
    std::remove(path.c_str());
}

bool host_make_directories(const std::string &dir, std::string &reason) {
    std::error_code error;
    std::filesystem::create_directories(dir, error);
    if (!error && std::filesystem::is_directory(dir, error))
        return true;
    reason = error ? error.message() : "not a directory";
    return false;
}

void host_print(const std::string &text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

void host_print_bytes(const std::string &bytes) {
    host_print(bytes);
}

void host_print_error(const std::string &text) {
    std::fwrite(text.data(), 1, text.size(), stderr);
}

unsigned host_processors() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return static_cast<unsigned>(CPU_COUNT(&set));
    unsigned n = std::thread::hardware_concurrency();
    return n > 0 ? n : 1;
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

enum class dialog_result { picked, cancelled, failed };

// Reads a descriptor to its end.
static std::string read_all(int fd) {
    std::string text;
    char chunk[512];
    for (ssize_t got; (got = read(fd, chunk, sizeof chunk)) != 0;) {
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            break;
        text.append(chunk, static_cast<std::size_t>(got));
    }
    return text;
}

// Runs zenity's file selection and reads the chosen path from its standard output. zenity
// ends with status 1 both when the user cancels and when GTK cannot reach the display; only
// its "cannot open display" on standard error tells the second apart.
static dialog_result pick_with_zenity(const std::string &zenity, std::string &input_path) {
    int out[2];
    int err[2];
    if (pipe(out) != 0)
        return dialog_result::failed;
    if (pipe(err) != 0) {
        close(out[0]);
        close(out[1]);
        return dialog_result::failed;
    }
    pid_t child = fork();
    if (child < 0) {
        for (int fd : {out[0], out[1], err[0], err[1]})
            close(fd);
        return dialog_result::failed;
    }
    if (child == 0) {
        dup2(out[1], 1);
        dup2(err[1], 2);
        close(out[0]);
        close(out[1]);
        close(err[0]);
        close(err[1]);
        const char *argv[] = {zenity.c_str(), "--file-selection", "--title=ar2bmp",
                              // The archives' names may be in either letter case.
                              "--file-filter=ソラネの画像ファイル | *.[Aa][Rr]2 *.[Aa][Rr][Cc]",
                              nullptr};
        execv(zenity.c_str(), const_cast<char *const *>(argv));
        _exit(127);
    }
    close(out[1]);
    close(err[1]);
    // zenity writes little on standard error, so reading its output first cannot block it.
    std::string answer = read_all(out[0]);
    std::string complaints = read_all(err[0]);
    close(out[0]);
    close(err[0]);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    drop_line_end(answer);
    if (!WIFEXITED(status) || WEXITSTATUS(status) > 1 ||
        complaints.find("cannot open display") != std::string::npos)
        return dialog_result::failed;
    if (WEXITSTATUS(status) != 0 || answer.empty())
        return dialog_result::cancelled;
    input_path = answer;
    return dialog_result::picked;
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
        // A dialog that cannot be shown falls back to the terminal.
        dialog_result r =
            zenity.empty() ? dialog_result::failed : pick_with_zenity(zenity, input_path);
        if (r != dialog_result::failed)
            return r == dialog_result::picked;
    }
    if (isatty(0))
        return pick_with_prompt(input_path);
    std::fputs("usage: ar2bmp ARCHIVE...   (paths of .AR2 or .ARC archives; \"*\" and \"?\" "
               "match any characters)\n",
               stderr);
    return false;
}
