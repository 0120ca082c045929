// Starting the program under test on POSIX hosts: fork and exec, with its output sent to
// files that are read back once it has ended.
#include "tests/run_program.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

// Runs the program in a forked child and hands its exit status and output back to the test.
// run_program picks scratch files, start_child redirects the standard streams and replaces the
// child with the program, and the parent reads the files only after the wait, when the output is
// complete. The values here are given by position, so they must keep the order of the fields in
// host_facts.
const host_facts host = {true, true, true, true, true, true, geteuid() == 0, true};

std::string as_redirected_output(const std::string &utf8) {
    return utf8;
}

bool lock_file(const std::string &) {
    return false;
}
void unlock_file() {}

// A file that cannot be opened gives an empty string, as when the child stopped before creating
// it.
static std::string slurp(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// mkstemp creates the file without the suffix, and that file stays to reserve the name until
// run_program removes it.
static std::string scratch_name(const char *what) {
    char name[] = "/tmp/ar2bmp-run-XXXXXX";
    int fd = mkstemp(name);
    if (fd >= 0)
        close(fd);
    return std::string(name) + what;
}

[[noreturn]] static void start_child(const std::string &program,
                                     const std::vector<std::string> &arguments,
                                     const run_options &options, const std::string &out,
                                     const std::string &err) {
    // The directory changes first, so a relative input file or program path is resolved from
    // working_dir. Failures leave through _exit, which does not flush stdio buffers copied from
    // the test runner.
    if (!options.working_dir.empty() && chdir(options.working_dir.c_str()) != 0)
        _exit(126);
    int in_fd = open(options.standard_input.empty() ? "/dev/null" : options.standard_input.c_str(),
                     O_RDONLY);
    int out_fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err_fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in_fd < 0 || out_fd < 0 || err_fd < 0)
        _exit(126);
    dup2(in_fd, 0);
    dup2(out_fd, 1);
    dup2(err_fd, 2);
    // An ignored signal stays ignored across execv, so the defaults must be set before it.
    for (int sig : ending_signals)
        std::signal(sig, SIG_DFL);
    if (options.file_size_limit >= 0) {
        // SIGXFSZ at its default, as a shell's "ulimit -f" leaves it: a write past the limit
        // kills a program that does not see to it itself.
        std::signal(SIGXFSZ, SIG_DFL);
        // The limit also binds the files that receive standard output and standard error.
        rlimit limit{static_cast<rlim_t>(options.file_size_limit),
                     static_cast<rlim_t>(options.file_size_limit)};
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    // No desktop session: started without an argument, the program must not open a dialog.
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    if (!options.preload.empty())
        setenv("LD_PRELOAD", options.preload.c_str(), 1);
    // These come last, so an entry here replaces an inherited variable or the preload set above.
    for (const auto &[name, value] : options.environment)
        setenv(name.c_str(), value.c_str(), 1);
    std::vector<char *> argv;
    const std::string &argv0 = options.argv0.empty() ? program : options.argv0;
    argv.push_back(const_cast<char *>(argv0.c_str()));
    for (const std::string &a : arguments)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
}

run_result run_program(const std::string &program, const std::vector<std::string> &arguments,
                       const run_options &options) {
    std::string out = scratch_name(".out");
    std::string err = scratch_name(".err");
    run_result result;
    pid_t child = fork();
    if (child == 0)
        start_child(program, arguments, options, out, err);
    int status = 0;
    // If fork fails or a signal kills the program, the status stays -1.
    if (child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status))
        result.status = WEXITSTATUS(status);
    result.out = slurp(out);
    result.err = slurp(err);
    std::remove(out.c_str());
    std::remove(err.c_str());
    // Dropping the four characters of the suffix gives the name of the file mkstemp made; a suffix
    // of another length would break this.
    std::remove(out.substr(0, out.size() - 4).c_str());
    std::remove(err.substr(0, err.size() - 4).c_str());
    return result;
}
