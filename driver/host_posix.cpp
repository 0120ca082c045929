// The POSIX host layer.
//
// Enumeration reads the input path's directory (the current one when the path names none)
// and keeps the entries whose names match the last component. "*" and "?" are the only
// wildcards and letter case is ignored, as on the archives' home platform. Matches come
// sorted by the bytes of their names so that a run is repeatable. Texts are passed through
// as the file system holds them (UTF-8 on any usual system).
#include "driver/host.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <iterator>
#include <pthread.h>
#include <random>
#include <sched.h>
#include <string_view>
#include <sys/file.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

const bool host_takes_every_argument = true;
constexpr std::size_t worker_stack_size = 1 << 20;
const char host_separator = '/';
const bool host_names_ignore_case = false;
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

// The names a chain of symbolic links that starts at path passes through, up to 8 links.
static std::vector<std::string> link_chain(std::string path) {
    std::vector<std::string> names;
    char target[4096];
    for (int hop = 0; hop < 8; ++hop) {
        ssize_t size = readlink(path.c_str(), target, sizeof target - 1);
        if (size <= 0)
            break;
        std::string next(target, static_cast<std::size_t>(size));
        std::size_t cut = next.find_last_of('/');
        names.push_back(cut == std::string::npos ? next : next.substr(cut + 1));
        std::size_t dir_cut = path.find_last_of('/');
        path = next[0] == '/' || dir_cut == std::string::npos ? next
                                                              : path.substr(0, dir_cut + 1) + next;
    }
    return names;
}

static host_entry entry_of(const std::string &path, const char *name) {
    host_entry e;
    e.name = name;
    struct stat info;
    struct stat link_info;
    bool is_link = lstat(path.c_str(), &link_info) == 0 && S_ISLNK(link_info.st_mode);
    if (is_link)
        e.link_names = link_chain(path);
    // A link to nothing stays an archive: opening it says what is wrong (or, in a run that
    // writes the file it names first, it is there by then).
    if (stat(path.c_str(), &info) == 0) {
        e.kind = S_ISDIR(info.st_mode)   ? entry_kind::directory
                 : S_ISREG(info.st_mode) ? entry_kind::regular
                                         : entry_kind::other;
        e.device = static_cast<std::uint64_t>(info.st_dev);
        e.file = static_cast<std::uint64_t>(info.st_ino);
        e.linked = is_link || info.st_nlink > 1;
    } else {
        e.linked = is_link;
    }
    return e;
}

static bool has_wildcards(const char *pattern, std::size_t size) {
    return std::string_view(pattern, size).find_first_of("*?") != std::string_view::npos;
}

bool host_find(const std::string &input_path, std::vector<host_entry> &entries,
               std::string &failure) {
    std::size_t cut = input_path.find_last_of("\\:/");
    std::size_t pattern_start = cut == std::string::npos ? 0 : cut + 1;
    const char *pattern = input_path.c_str() + pattern_start;
    std::size_t pattern_size = input_path.size() - pattern_start;
    std::string search_dir(input_path, 0, pattern_start);
    bool one_name = pattern_size > 0 && !has_wildcards(pattern, pattern_size);
    int missing = 0; // why a name without wildcards names no file
    if (one_name) {
        struct stat info;
        if (stat(input_path.c_str(), &info) == 0 || lstat(input_path.c_str(), &info) == 0) {
            entries.push_back(entry_of(input_path, pattern));
            return true;
        }
        if (errno != ENOENT && errno != ENOTDIR) {
            failure = "ar2bmp: " + input_path + ": " + std::strerror(errno) + "\n";
            return false;
        }
        missing = errno;
        // No file of that exact name: the listing finds it in another letter case.
    }
    const char *listed = search_dir.empty() ? "." : search_dir.c_str();
    DIR *listing = opendir(listed);
    if (listing == nullptr) {
        if (one_name && (errno == ENOENT || errno == ENOTDIR)) {
            failure = "ar2bmp: " + input_path + ": " + std::strerror(missing) + "\n";
            return false;
        }
        if (errno == ENOENT || errno == ENOTDIR)
            return true; // no such directory: nothing matches the pattern
        failure = std::string("ar2bmp: cannot list ") + listed + ": " + std::strerror(errno) + "\n";
        return false;
    }
    std::size_t first = entries.size();
    for (;;) {
        errno = 0;
        const dirent *found = readdir(listing);
        if (found == nullptr)
            break;
        const char *name = found->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0 ||
            !wildcard_match(pattern, pattern_size, name))
            continue;
        entries.push_back(entry_of(search_dir + name, name));
    }
    int read_error = errno;
    closedir(listing);
    if (read_error != 0) {
        failure =
            std::string("ar2bmp: cannot list ") + listed + ": " + std::strerror(read_error) + "\n";
        return false;
    }
    if (one_name && entries.size() == first) {
        failure = "ar2bmp: " + input_path + ": " + std::strerror(missing) + "\n";
        return false;
    }
    std::sort(entries.begin() + static_cast<std::ptrdiff_t>(first), entries.end(),
              [](const host_entry &a, const host_entry &b) {
                  return std::strcmp(a.name.c_str(), b.name.c_str()) < 0;
              });
    return true;
}

// --- Interrupts ---------------------------------------------------------------------------

namespace {

// Every signal whose default action ends the process and that a user, a shell or a limit
// sends: Ctrl+C and Ctrl+\, kill, a closed terminal or pipe, alarm and timeout -s, the user
// signals, and a CPU time limit (ulimit -t). SIGXFSZ is ignored instead (host_start).
const int ending_signals[] = {SIGINT,  SIGTERM, SIGHUP,  SIGPIPE, SIGQUIT,
                              SIGALRM, SIGUSR1, SIGUSR2, SIGXCPU};
void (*remove_files_on_interrupt)() = nullptr;

void end_by_signal(int signal_number) {
    // The interrupted code may be about to read errno: the handler leaves it as it was, also
    // on the way to the default action (which may find the signal held and return).
    int saved_errno = errno;
    remove_files_on_interrupt();
    // The default action ends the process with the signal's conventional status once the
    // handler returns and the signal is no longer blocked.
    std::signal(signal_number, SIG_DFL);
    raise(signal_number);
    errno = saved_errno;
}

} // namespace

void host_catch_interrupts(void (*remove_files)()) {
    remove_files_on_interrupt = remove_files;
    struct sigaction action {};
    action.sa_handler = end_by_signal;
    sigemptyset(&action.sa_mask);
    for (int s : ending_signals)
        sigaddset(&action.sa_mask, s); // one handler at a time
    for (int s : ending_signals) {
        struct sigaction current {};
        // A signal ignored at start (SIGPIPE by a caller that checks write errors, SIGINT
        // in a background job) stays ignored.
        if (sigaction(s, nullptr, &current) == 0 && current.sa_handler != SIG_IGN)
            sigaction(s, &action, nullptr);
    }
}

namespace {
std::atomic<int> serve_interrupt{0};
} // namespace

void host_serve_interrupts(void (*stop)()) {
    // Blocked here, before any other thread starts, so that every thread inherits the mask
    // and the signals wait for the one thread below; SIGPIPE (a client gone) is ignored.
    std::signal(SIGPIPE, SIG_IGN);
    sigset_t set;
    sigemptyset(&set);
    for (int s : ending_signals) {
        struct sigaction current {};
        if (s != SIGPIPE && sigaction(s, nullptr, &current) == 0 && current.sa_handler != SIG_IGN)
            sigaddset(&set, s);
    }
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::thread([set, stop] {
        int signal_number = 0;
        if (sigwait(&set, &signal_number) == 0) {
            serve_interrupt.store(signal_number);
            stop();
        }
    }).detach();
}

bool host_serve_interrupted() {
    return serve_interrupt.load() != 0;
}

void host_end_by_interrupt() {
    int signal_number = serve_interrupt.load();
    std::signal(signal_number, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal_number);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    raise(signal_number);
    _exit(128 + signal_number);
}

void host_run_beside(const std::string &name, const std::vector<std::string> &arguments,
                     std::string &reason) {
    // Beside this program in the build, or in its own folder of libexec once installed.
    std::error_code error;
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    std::filesystem::path here = self.parent_path();
    std::vector<char *> argv;
    for (const std::string &a : arguments)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    for (const std::filesystem::path &program :
         {here / name, here.parent_path() / "libexec" / "ar2bmp" / name}) {
        std::fflush(stdout);
        execv(program.c_str(), argv.data());
        reason = program.string() + ": " + std::strerror(errno);
    }
}

bool host_open_browser(const std::string &address, std::string &reason) {
    // xdg-open hands the address to the desktop's browser and returns; its output is not
    // the studio's.
    pid_t child = fork();
    if (child < 0) {
        reason = std::strerror(errno);
        return false;
    }
    if (child == 0) {
        int null = open("/dev/null", O_RDWR);
        if (null >= 0) {
            dup2(null, STDIN_FILENO);
            dup2(null, STDOUT_FILENO);
        }
        execlp("xdg-open", "xdg-open", address.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    std::thread([child] {
        int status = 0;
        while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return true;
}

void host_remove_now(const char *path) {
    unlink(path);
}

std::uint64_t host_thread_id() {
    return static_cast<std::uint64_t>(syscall(SYS_gettid));
}

void host_nap() {
    timespec millisecond{0, 1000000};
    nanosleep(&millisecond, nullptr);
}

void host_wait_for_the_end() {
    for (;;)
        pause();
}

// --- Files --------------------------------------------------------------------------------

std::FILE *host_open(const std::string &path, const char *mode) {
    // Opening a FIFO for reading waits for a writer: opened without waiting, and refused
    // unless it is a regular file (it may have been replaced since it was listed).
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || fcntl(fd, F_SETFL, 0) != 0) {
        close(fd);
        errno = EINVAL;
        return nullptr;
    }
    std::FILE *file = fdopen(fd, mode);
    if (file == nullptr) {
        int error = errno;
        close(fd);
        errno = error;
    }
    return file;
}

void host_remove(const std::string &path) {
    std::remove(path.c_str());
}

std::filesystem::path host_path(const std::string &path) {
    return std::filesystem::path(path);
}

// This process's number and user, read once at start: a new file's name holds the number.
static pid_t process_id = 0;
static uid_t effective_user = 0;

// SIGXFSZ as the program was started with it, for the programs it starts.
static struct sigaction file_size_action_at_start;

// The permission bits a new file does not get (the umask), read once at start: umask() can
// only be read by setting it, which must not happen while other threads create files.
static mode_t creation_mask = 022;

void host_start() {
    process_id = getpid();
    effective_user = geteuid();
    creation_mask = umask(0);
    umask(creation_mask);
    // A write past the file size limit (RLIMIT_FSIZE) would by default kill the process,
    // leaving the file it was writing under its name; ignored, the write fails with EFBIG
    // and the failure is handled as that of a full disk.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGXFSZ, &ignore, &file_size_action_at_start);
#ifdef __GLIBC__
    // Workers keep their data on the heap: a small stack lets more of them start within an
    // address-space limit than the 8 MiB glibc would take from the stack limit.
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) == 0) {
        if (pthread_attr_setstacksize(&attributes, worker_stack_size) == 0)
            pthread_setattr_default_np(&attributes);
        pthread_attr_destroy(&attributes);
    }
    // Under an address-space limit, one heap for every thread: glibc would give each new
    // thread a heap of its own, 64 MiB of address space, whenever one happens to fit at that
    // moment, so that the memory left for the run would depend on timing.
    struct rlimit space {};
    if (getrlimit(RLIMIT_AS, &space) == 0 && space.rlim_cur != RLIM_INFINITY)
        mallopt(M_ARENA_MAX, 1);
#endif
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF)
            continue;
        // open() takes the lowest free descriptor: this one.
        if (open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY) != fd)
            _exit(1); // no null device: nothing can be said, and nothing is opened
    }
}

// --- Standard output ----------------------------------------------------------------------

void host_print(const std::string &text) {
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0)
        note_output_error();
}

void host_print_bytes(const std::string &bytes) {
    host_print(bytes);
}

void host_print_error(const std::string &text) {
    std::fwrite(text.data(), 1, text.size(), stderr);
}

void host_print_error_bytes(const std::string &bytes) {
    host_print_error(bytes);
}

std::string host_fold_case(const std::string &name) {
    std::string out = name;
    for (char &c : out)
        c = static_cast<char>(fold_case(c));
    return out;
}

unsigned host_processors() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return static_cast<unsigned>(CPU_COUNT(&set));
    unsigned n = std::thread::hardware_concurrency();
    return n > 0 ? n : 1;
}

unsigned host_open_files_limit() {
    rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
        limit.rlim_cur > 1u << 20)
        return 1u << 20;
    return static_cast<unsigned>(limit.rlim_cur);
}

// --- Picture files ---------------------------------------------------------------------
//
// A rename within one directory replaces the name in one step: a reader, a crash or a
// killed process sees the old file or the new one, never a part. Nothing is synced: a
// picture file can be made again from its archive.

bool host_check_target(const std::string &name, host_target &target, std::string &reason) {
    struct stat info;
    target = {};
    if (stat(name.c_str(), &info) != 0) {
        if (errno == ENOENT)
            return true; // nothing there yet (or a link to nothing, which the rename replaces)
        reason = std::strerror(errno);
        return false;
    }
    target = {true, static_cast<std::uint64_t>(info.st_dev),
              static_cast<std::uint64_t>(info.st_ino)};
    // A FIFO or a device renamed over would be gone, a plain file in its place; a file that
    // may not be written is not replaced, as opening it for writing would fail.
    if (!S_ISREG(info.st_mode)) {
        reason = S_ISDIR(info.st_mode) ? std::strerror(EISDIR) : "not a regular file";
        return false;
    }
    // A file of this user's with its write bit needs no further look (the common case: an
    // earlier run's); any other is asked about, as opening it would find out.
    bool own_and_writable = info.st_uid == effective_user && (info.st_mode & S_IWUSR) != 0;
    if (!own_and_writable && access(name.c_str(), W_OK) != 0) {
        reason = std::strerror(errno);
        return false;
    }
    return true;
}

// The new name beside final_name: hidden, and unique to this process and slot.
static std::string new_name_for(const std::string &final_name, std::size_t slot, int attempt) {
    std::size_t cut = final_name.rfind('/') + 1; // 0 when there is no directory
    std::string name = final_name.substr(0, cut) + "." + final_name.substr(cut) + ".ar2bmp-" +
                       std::to_string(process_id) + "-" + std::to_string(slot);
    return attempt == 0 ? name : name + "-" + std::to_string(attempt);
}

bool host_create(std::size_t slot, const std::string &final_name, host_new_file &f,
                 std::string &reason) {
    f.slot = slot;
    for (int attempt = 0; attempt < 100; ++attempt) {
        // A leftover of a killed run whose process number was this one's is kept as it is.
        f.new_name = new_name_for(final_name, slot, attempt);
        host_guard(slot, f.new_name);
        int fd = open(f.new_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            f.handle = fd;
            host_guard_created();
            return true;
        }
        int error = errno;
        host_unguard(slot);
        if (error != EEXIST) {
            f.new_name.clear();
            reason = std::strerror(error);
            return false;
        }
    }
    f.new_name.clear();
    reason = std::strerror(EEXIST);
    return false;
}

bool host_write(host_new_file &f, const std::uint8_t *data, std::size_t size, std::string &reason) {
    auto fd = static_cast<int>(f.handle);
    for (std::size_t done = 0; done < size;) {
        ssize_t wrote = write(fd, data + done, size - done);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0) {
            reason = std::strerror(wrote == 0 ? EIO : errno);
            return false;
        }
        done += static_cast<std::size_t>(wrote);
    }
    return true;
}

bool host_close_new(host_new_file &f, std::string &reason) {
    int closed = close(static_cast<int>(f.handle));
    f.handle = -1;
    if (closed != 0)
        reason = std::strerror(errno);
    return closed == 0;
}

bool host_put_in_place(host_new_file &f, const std::string &final_name, std::string &reason) {
    if (f.handle >= 0 && !host_close_new(f, reason)) {
        host_discard(f);
        return false;
    }
    if (rename(f.new_name.c_str(), final_name.c_str()) != 0) {
        reason = std::strerror(errno);
        host_discard(f);
        return false;
    }
    f.new_name.clear();
    host_unguard(f.slot);
    return true;
}

void host_discard(host_new_file &f) {
    if (f.handle >= 0)
        close(static_cast<int>(f.handle));
    f.handle = -1;
    if (f.new_name.empty())
        return;
    unlink(f.new_name.c_str());
    f.new_name.clear();
    host_unguard(f.slot);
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

// The dialog's process while the run waits for it: an ending signal that arrives then is
// passed on to it, so that the dialog ends with the run instead of staying on the screen.
static volatile sig_atomic_t dialog_process = 0;

static void end_with_the_dialog(int signal_number) {
    int saved_errno = errno;
    if (dialog_process > 0)
        kill(static_cast<pid_t>(dialog_process), SIGTERM);
    std::signal(signal_number, SIG_DFL);
    raise(signal_number); // held until this handler returns, then it ends the run
    errno = saved_errno;
}

// Passes the ending signals that are not ignored on to child, or (child 0) puts back what
// was there before.
static void forward_ending_signals(pid_t child,
                                   struct sigaction (&before)[std::size(ending_signals)]) {
    dialog_process = child;
    for (std::size_t i = 0; i < std::size(ending_signals); ++i) {
        int s = ending_signals[i];
        if (child == 0) {
            sigaction(s, &before[i], nullptr);
            continue;
        }
        struct sigaction action {};
        action.sa_handler = end_with_the_dialog;
        sigemptyset(&action.sa_mask);
        if (sigaction(s, nullptr, &before[i]) == 0 && before[i].sa_handler != SIG_IGN)
            sigaction(s, &action, nullptr);
    }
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
    [[maybe_unused]] pid_t parent = getpid(); // for the dialog, which ends with it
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
        sigaction(SIGXFSZ, &file_size_action_at_start, nullptr);
#ifdef __linux__
        // The dialog ends with the run however the run ends: the signals passed on below
        // cannot cover SIGKILL, nor a signal that comes before they are passed on.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent)
            _exit(127); // the run has ended already
#endif
        const char *argv[] = {zenity.c_str(), "--file-selection", "--title=ar2bmp",
                              // The archives' names may be in either letter case.
                              "--file-filter=ソラネの画像ファイル | *.[Aa][Rr]2 *.[Aa][Rr][Cc]",
                              nullptr};
        execv(zenity.c_str(), const_cast<char *const *>(argv));
        _exit(127);
    }
    close(out[1]);
    close(err[1]);
    struct sigaction before[std::size(ending_signals)];
    forward_ending_signals(child, before);
    // zenity writes little on standard error, so reading its output first cannot block it.
    std::string answer = read_all(out[0]);
    std::string complaints = read_all(err[0]);
    close(out[0]);
    close(err[0]);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    forward_ending_signals(0, before);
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

// --- Replacing a file -----------------------------------------------------------------
//
// rename() makes the name refer to the old file or the new one at every moment; syncing the
// new file before it and the directory after it makes the result survive a power cut. The new
// file is guarded before it is created, so that an interrupt removes it.

// A name beside target that no other run picks: the process number and a random part.
static std::string new_file_name(const std::string &target) {
    std::random_device random;
    char suffix[48];
    std::snprintf(suffix, sizeof suffix, "%ld-%08x", static_cast<long>(getpid()),
                  static_cast<unsigned>(random()));
    return target + new_file_mark + suffix;
}

static std::string system_reason(const std::string &what) {
    return what + ": " + std::strerror(errno);
}

static bool write_all(int fd, std::span<const std::uint8_t> content) {
    for (std::size_t done = 0; done < content.size();) {
        ssize_t wrote = write(fd, content.data() + done, content.size() - done);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
            return false;
        done += static_cast<std::size_t>(wrote);
    }
    return true;
}

// Writes, gives the mode, syncs and closes the new file; false with the reason.
static bool fill_new_file(int fd, const std::string &temp, mode_t mode,
                          std::span<const std::uint8_t> content, std::string &reason) {
    bool ok = write_all(fd, content) && fchmod(fd, mode) == 0 && fsync(fd) == 0;
    if (!ok)
        reason = system_reason("cannot write " + temp);
    if (close(fd) != 0 && ok) {
        reason = system_reason("cannot write " + temp);
        ok = false;
    }
    return ok;
}

static void sync_directory(const std::string &dir) {
    int fd = open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd); // some file systems cannot sync a directory; the rename stands either way
        close(fd);
    }
}

bool host_link_target(const std::string &path, std::string &target, std::string &reason) {
    target = path;
    struct stat info;
    if (lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode))
        return true;
    char *real = realpath(path.c_str(), nullptr);
    if (real == nullptr) {
        reason = system_reason("cannot follow the link " + path);
        return false;
    }
    target = real;
    std::free(real);
    return true;
}

bool host_replace_file(std::size_t slot, const std::string &target_name, const std::string &like,
                       std::span<const std::uint8_t> content, std::string &reason,
                       const std::function<bool(std::string &)> &check) {
    std::string target;
    if (!host_link_target(target_name, target, reason))
        return false;
    struct stat info;
    // A FIFO or a device renamed over would be gone, a plain file in its place.
    if (stat(target.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
        reason = target + ": not a regular file";
        return false;
    }
    if (access(target.c_str(), F_OK) == 0 && access(target.c_str(), W_OK) != 0) {
        reason = system_reason(target);
        return false;
    }
    mode_t mode = 0666 & ~creation_mask; // as open() would make it
    if (stat(like.c_str(), &info) == 0)
        mode = info.st_mode & 07777;
    std::size_t cut = target.rfind('/');
    std::string dir = cut == std::string::npos ? "" : target.substr(0, cut + 1);
    std::string temp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp = new_file_name(target);
        host_guard(slot, temp);
        fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        int error = errno;
        if (fd >= 0)
            host_guard_created();
        if (fd < 0)
            host_unguard(slot);
        if (fd < 0 && error != EEXIST)
            break;
        errno = error;
    }
    if (fd < 0) {
        reason = system_reason("cannot create a new file in " + (dir.empty() ? "." : dir));
        return false;
    }
    bool ok = fill_new_file(fd, temp, mode, content, reason) && (!check || check(reason));
    // The rename is the moment the run's work is done: an interrupt before it removes the new
    // file and leaves target as it was; one after it must not end the run as interrupted with
    // target replaced. So the ending signals are held from the rename on, and once it has
    // succeeded they stay held: the run reports the change and ends with its own status.
    sigset_t ending_set, before;
    sigemptyset(&ending_set);
    for (int s : ending_signals)
        sigaddset(&ending_set, s);
    pthread_sigmask(SIG_BLOCK, &ending_set, &before);
    if (ok && rename(temp.c_str(), target.c_str()) != 0) {
        reason = system_reason("cannot rename " + temp + " to " + target);
        ok = false;
    }
    if (!ok)
        unlink(temp.c_str());
    host_unguard(slot);
    if (!ok)
        pthread_sigmask(SIG_SETMASK, &before, nullptr);
    if (ok)
        sync_directory(dir);
    return ok;
}

// --- A put's lock ---------------------------------------------------------------------
//
// flock belongs to the open file and goes with the process, so a lock file that a killed run
// left is held by nobody. The holder removes the name before it lets go; a run that opened
// the name just before that holds a file that has lost its name, sees so, and tries again.

// The process number a lock file holds, for messages.
static std::string lock_text(int fd) {
    char text[32];
    ssize_t got = pread(fd, text, sizeof text - 1, 0);
    std::string number(text, got > 0 ? static_cast<std::size_t>(got) : 0);
    drop_line_end(number);
    return number;
}

static bool names_this_file(int fd, const std::string &path) {
    struct stat held, named;
    return fstat(fd, &held) == 0 && stat(path.c_str(), &named) == 0 &&
           held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

lock_outcome host_take_lock(const std::string &path, host_lock &lock, std::string &found) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        bool existed = fd < 0 && errno == EEXIST;
        if (existed)
            fd = open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0 && existed && errno == ENOENT)
            continue; // its holder removed it meanwhile
        if (fd < 0) {
            found = system_reason("cannot make " + path);
            return lock_outcome::failed;
        }
        if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            int error = errno;
            found = error == EWOULDBLOCK ? lock_text(fd) : "";
            close(fd);
            errno = error;
            if (error == EWOULDBLOCK)
                return lock_outcome::busy;
            found = system_reason("cannot lock " + path);
            return lock_outcome::failed;
        }
        if (!names_this_file(fd, path)) {
            close(fd);
            continue;
        }
        found = existed ? lock_text(fd) : "";
        std::string number = std::to_string(getpid()) + "\n";
        if (ftruncate(fd, 0) != 0 || pwrite(fd, number.data(), number.size(), 0) < 0) {
            // The number is for messages only: the lock holds without it.
        }
        lock.handle = fd;
        return existed ? lock_outcome::taken_over : lock_outcome::taken;
    }
    found = path + ": removed again each time it was opened";
    return lock_outcome::failed;
}

void host_drop_lock(const std::string &path, host_lock &lock) {
    if (lock.handle < 0)
        return;
    unlink(path.c_str());
    close(static_cast<int>(lock.handle));
    lock.handle = -1;
}
