// The host layer: what the program needs of the platform, and nothing more. One source file
// per host implements it; the rest of the program is the same code everywhere. Every text
// that crosses this line is UTF-8.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

enum class entry_kind { regular, directory, other }; // other: a FIFO, a device, a socket

struct host_entry {
    std::string name; // the entry's name, without its directory
    entry_kind kind =
        entry_kind::regular; // directories are passed over, other kinds skipped with a note
    // The file's identity, where the host tells it (0 and 0 else): archives that are one file
    // under two names, or an archive that is a file another archive writes, run in turn.
    std::uint64_t device = 0, file = 0;
    bool linked = false;                 // a symbolic link, or a file of more than one name
    std::vector<std::string> link_names; // the names a chain of symbolic links passes through
};

// The directory entries matching input_path, whose last component may hold "*" and "?", in
// the order the host lists them. A last component without wildcards names its file directly
// (a directory that may be searched but not listed holds it all the same); the listing is the
// way to it only when no file has that exact name. False, with a message naming the path and
// the reason, when the listing fails for any reason other than a directory that is not there,
// and when a last component without wildcards names no file ("ar2bmp: PATH: REASON", the
// system's reason: "No such file or directory").
bool host_find(const std::string &input_path, std::vector<host_entry> &entries,
               std::string &failure);

// The first call of the program, before anything is opened: standard input, output and
// error that were closed at start are opened on the null device, so that no file the program
// opens later takes their place and receives its messages; a write past the file size limit
// becomes a failed write, as on a full disk, instead of ending the process.
void host_start();

// The command line as UTF-8 texts, argument 0 first.
std::vector<std::string> host_arguments(int argc, char **argv);

// Asks the user for an archive when the command line names none. False when the user
// cancelled or no way of asking exists; the caller then ends with status 1.
bool host_pick_input(std::string &input_path);

// Files by UTF-8 path. host_open opens a regular file for reading ("rb"); anything else
// (a FIFO, which would wait for a writer, or a device) is refused with EINVAL.
std::FILE *host_open(const std::string &path, const char *mode);
void host_remove(const std::string &path);

// What stands under a name a file is about to be written to.
struct host_target {
    bool exists = false;
    std::uint64_t device = 0, file = 0; // its identity (see host_entry), through any link
};

// Whether a file may be written under name: false with the system's reason when what stands
// there is not a regular file (a directory, a FIFO, a device) or may not be written.
bool host_check_target(const std::string &name, host_target &target, std::string &reason);

// A file being written under a new name in the directory of its final name, then put in
// place in one step (a rename over the final name), so that the final name holds the old
// file or the whole new one at every moment, whatever fails: memory, the disk, an interrupt,
// a killed process. The new name is the final one's with ".ar2bmp-PROCESS-SLOT" after it,
// and a dot before it, so that a leftover is hidden and never taken for a picture.
struct host_new_file {
    std::intptr_t handle = -1; // the host's descriptor or handle; -1 when none is open
    std::size_t slot = 0;      // its slot of files in progress (host_guard)
    std::string new_name;      // "" when there is no new file (none made, or put in place)
};

// Creates the new file for final_name, guarded in slot; false with the system's reason.
bool host_create(std::size_t slot, const std::string &final_name, host_new_file &f,
                 std::string &reason);
// Writes size bytes; false with the system's reason.
bool host_write(host_new_file &f, const std::uint8_t *data, std::size_t size, std::string &reason);
// Closes the new file once it is written; false with the system's reason (a write the close
// reports). The file stays, guarded, for host_put_in_place or host_discard.
bool host_close_new(host_new_file &f, std::string &reason);
// Closes the new file if it is open and renames it over final_name; false with the system's
// reason, the new file then removed. Either way the slot is free again. Any thread may call
// it for a file another made.
bool host_put_in_place(host_new_file &f, const std::string &final_name, std::string &reason);
// Closes and removes the new file, if there is one; the slot is free again.
void host_discard(host_new_file &f);
// A UTF-8 path as the file system library takes it (on Windows, as UTF-16).
std::filesystem::path host_path(const std::string &path);

// Puts content in place of target in one step: it is written to a new file of a unique name in
// target's directory (created exclusively), flushed to the disk, given the permission bits of
// like (where like is missing, those of any new file: 0666 less the umask), then renamed over
// target, so that target names the old file or the whole new one at every moment. A symbolic
// link named target is followed to the file it names. The new file is guarded in slot (see
// host_guard below), so that an interrupt removes it. False with the reason when anything
// fails: target is then as it was and the new file is gone. Once target is replaced, the
// interrupts that end the run are held on this thread for the rest of the run: the change is
// made, and the run goes on to report it with its own status.
// The new file is named target + new_file_mark + a part unique to the run, which says what it
// is when a killed run leaves it. check, when given, is called just before the rename: false
// with the reason stops the replace as any failure does.
inline constexpr char new_file_mark[] = ".ar2bmp-new-";
bool host_replace_file(std::size_t slot, const std::string &target, const std::string &like,
                       std::span<const std::uint8_t> content, std::string &reason,
                       const std::function<bool(std::string &)> &check = {});

// The file a symbolic link named path leads to, or path itself where it is no link (always
// on Windows). False with the reason when the link leads nowhere.
bool host_link_target(const std::string &path, std::string &target, std::string &reason);

// An exclusive lock on the file path, by the host's file lock (flock; LockFileEx), which the
// system lets go when the process ends, however it ends. host_take_lock makes the file where it
// is missing and writes this process's number into it, without waiting: busy when another
// process holds it, taken_over when the file was there and nobody held it (a run ended before
// it removed it). found is the number the file held for busy and taken_over, the reason for
// failed. host_drop_lock removes the file, then lets the lock go.
enum class lock_outcome { taken, taken_over, busy, failed };
struct host_lock {
    std::intptr_t handle = -1;
};
lock_outcome host_take_lock(const std::string &path, host_lock &lock, std::string &found);
void host_drop_lock(const std::string &path, host_lock &lock);

// Files written under their final names, while they are written. An interrupt that ends the
// run (SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGQUIT, SIGALRM, SIGUSR1, SIGUSR2, SIGXCPU; Ctrl+C on
// Windows) removes every file in progress before the process ends with the signal's own
// status (130, 143, 129, 141, ...), so that every file left under a final name is complete.
// host_guard_files makes the slots, one per thread that writes files, and installs the
// handlers where the signal is not ignored; call it once, before those threads start. A
// thread then calls host_guard(slot, path) before it creates the file and host_unguard(slot)
// once the file is complete or removed; a slot holds one file at a time, and a path longer
// than a slot holds is not guarded (nor can it be opened).
// (driver/guard.cpp, the same on every host.) The host's own file creation calls
// host_guard_created once a guarded file exists.
void host_guard_files(std::size_t slots);
void host_guard(std::size_t slot, const std::string &path);
void host_guard_created();
void host_unguard(std::size_t slot);

// What the guard needs of the host. host_catch_interrupts installs remove_files as the
// handler of the interrupts that are not ignored; once it has run, the process ends as the
// interrupt would have ended it. The other calls are safe inside that handler.
void host_catch_interrupts(void (*remove_files)());
void host_remove_now(const char *path); // UTF-8
std::uint64_t host_thread_id();
void host_nap(); // about a millisecond
[[noreturn]] void host_wait_for_the_end();

// For --serve, which serves until interrupted (POSIX hosts: the Windows build has no studio).
// host_serve_interrupts, called before any other thread starts, takes the interrupts away from
// their handlers and calls stop on a thread of its own when one comes (so stop may do what a
// signal handler may not); host_serve_interrupted tells whether one came, and
// host_end_by_interrupt ends the process as it would have. host_open_browser starts the
// desktop's browser on an address and does not wait for it.
void host_serve_interrupts(void (*stop)());
bool host_serve_interrupted();
[[noreturn]] void host_end_by_interrupt();
bool host_open_browser(const std::string &address, std::string &reason);
// Replaces this process with the program called name that lies beside it (the studio is a
// program of its own, so that only --serve loads the HTTP server library and what it needs);
// returns only when that cannot be done, with the reason.
void host_run_beside(const std::string &name, const std::vector<std::string> &arguments,
                     std::string &reason);

// Text for standard output and standard error, in the encoding the host's console and files
// expect; standard output is flushed at once. A write to standard output that fails is
// remembered: host_output_failed tells, and host_close_output, the last call of a run, flushes
// and closes standard output and gives the reason of the first failure.

void host_print(const std::string &text);
void host_print_error(const std::string &text);
// Bytes for standard output or standard error exactly as given (JSON Lines, which are UTF-8
// everywhere, and the out-of-memory message, which is in the console's encoding).
void host_print_bytes(const std::string &bytes);
void host_print_error_bytes(const std::string &bytes);
bool host_output_failed();
// Called by the host's print functions when a write or flush of standard output failed,
// with errno as the failure left it (driver/standard_output.cpp).
void note_output_error();
bool host_close_output(std::string &reason); // false with the reason after a failure

// name in one letter case, as the host's file systems compare names: ASCII letters on POSIX
// hosts (whose file systems may ignore their case), every letter on Windows, whose file
// systems ignore the case of "É" as of "E". Two names that fold alike can name one file.
std::string host_fold_case(const std::string &name);

// How many processors this process may run on.
unsigned host_processors();
// How many files this process may hold open at a time.
unsigned host_open_files_limit();

// Whether every argument after the options is an input path (a host whose shell expands
// patterns into many arguments) or only the first one.
extern const bool host_takes_every_argument;
// The separator put between an output folder and a file name.
extern const char host_separator;
// Whether the host's file names ignore letter case, so that "a00.bmp" names "A00.BMP".
extern const bool host_names_ignore_case;
// "Not enough memory", in the host's console encoding.
extern const char host_out_of_memory_message[];
