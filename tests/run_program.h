// Runs a program as a child process and collects what it printed and its exit status.
#pragma once

#include <string>
#include <utility>
#include <vector>

#ifndef _WIN32
#include <csignal>

// The signals whose arrival the program meets by removing its files in progress. A test starts
// it with each at its default, whatever the test runner ignores (under nohup, SIGHUP), since
// the program keeps a signal that was ignored at start.
inline constexpr int ending_signals[] = {SIGINT,  SIGTERM, SIGHUP,  SIGPIPE, SIGQUIT,
                                         SIGALRM, SIGUSR1, SIGUSR2, SIGXCPU};
#endif

struct run_options {
    std::string working_dir;        // "" keeps the test's own
    long long file_size_limit = -1; // bytes a file may grow to, or -1 for no limit
    std::string standard_input;     // a file to read standard input from; "" for none
    std::string preload;            // a shared library to preload into the program (POSIX)
    std::string argv0;              // argument 0 when it should differ from the program's path
    std::vector<std::pair<std::string, std::string>> environment; // variables set for the run
};

struct run_result {
    int status = -1; // exit status, or -1 when the program did not exit normally
    std::string out; // standard output
    std::string err; // standard error
};

// What the host can do for a test, and how its program takes its input: each host-dependent
// expectation is a field here.
struct host_facts {
    bool every_argument;  // every argument is an input path (else only the first)
    bool sorted_matches;  // matches come in byte order of their names
    bool file_size_limit; // run_options::file_size_limit works
    bool preload;         // run_options::preload works
    bool symlinks;        // the tests can make symbolic links
    bool permissions;     // read and write permissions bind an ordinary user
    bool is_root;         // the tests run as the superuser
    bool usage_hint;      // started without an argument, it prints a usage line
};
extern const host_facts host;

// What the program prints for a UTF-8 text when its output goes to a file: the text itself on
// POSIX hosts, the system code page's form of it on Windows.
std::string as_redirected_output(const std::string &utf8);

// Holds a file open so that no other process can open it, where the host can; false else.
bool lock_file(const std::string &path);
void unlock_file();

run_result run_program(const std::string &program, const std::vector<std::string> &arguments,
                       const run_options &options = {});
