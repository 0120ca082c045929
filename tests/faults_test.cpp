// The program in a hostile world: started with its standard streams closed, writing to a full
// device or a closed pipe, interrupted by signals. These need POSIX descriptors and signals,
// so the runs are made here with fork and exec; on other hosts the tests are skipped.
#include "ar2bmp/ar2bmp.h"
#include "tests/e2e.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// How the child's standard streams are set up.
struct streams {
    bool closed = false;      // 0, 1 and 2 all closed
    std::string out = "";     // a file for standard output ("" : a scratch file)
    int out_fd = -1;          // or this descriptor (a pipe's end)
    bool ignore_pipe = false; // SIGPIPE ignored, as a caller that checks write errors does
    std::vector<std::pair<int, rlim_t>> limits; // resource limits (setrlimit) for the run
};

struct child {
    pid_t pid = -1;
    std::string out, err; // the scratch files of standard output and error
};

child start(const workspace &ws, const std::vector<std::string> &arguments, const streams &s) {
    child c;
    c.out = s.out.empty() ? ws.root + "stdout" : s.out;
    c.err = ws.root + "stderr";
    c.pid = fork();
    if (c.pid != 0)
        return c;
    // The test runner's dispositions are not the program's: every signal at its default.
    for (int sig : ending_signals)
        std::signal(sig, SIG_DFL);
    if (s.ignore_pipe)
        std::signal(SIGPIPE, SIG_IGN);
    if (s.closed) {
        close(0);
        close(1);
        close(2);
    } else {
        int in = open("/dev/null", O_RDONLY);
        int out =
            s.out_fd >= 0 ? s.out_fd : open(c.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err = open(c.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in < 0 || out < 0 || err < 0)
            _exit(126);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
    }
    for (const auto &[resource, value] : s.limits) {
        rlimit limit{value, value};
        if (setrlimit(resource, &limit) != 0)
            _exit(125);
    }
    std::vector<char *> argv = {const_cast<char *>(ws.program.c_str())};
    for (const std::string &a : arguments)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    execv(ws.program.c_str(), argv.data());
    _exit(127);
}

// The raw wait status.
int finish(const child &c) {
    int status = 0;
    while (waitpid(c.pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

std::string text_of(const std::string &path) {
    bytes b = fs::exists(path) ? read_file(path) : bytes{};
    return std::string(b.begin(), b.end());
}

// Archives whose bitmaps are large (640 x 480 x 3 bytes each), so that a run spends most of its
// time inside files; returns the bitmap every file name must hold.
std::map<std::string, bytes> big_archives(const workspace &ws, int archives) {
    std::map<std::string, bytes> expected;
    for (int a = 0; a < archives; ++a) {
        std::vector<bytes> records;
        std::string base = "BIG" + std::string(1, static_cast<char>('A' + a));
        for (int i = 0; i < 3; ++i) {
            colours15 pixels = test_colours(640 * 480, static_cast<std::uint32_t>(10 * a + i));
            records.push_back(sixteen_bit_record(640, 480, pixels));
            expected[ar2bmp::picture_name(base, i, ".BMP")] = rgb_bitmap(640, 480, pixels);
        }
        write_file(ws.data + base + ".ARC", archive_of(records));
    }
    return expected;
}

// Every file in dir is one of expected, whole and exact; returns how many there are.
int expect_only_complete_files(const std::string &dir,
                               const std::map<std::string, bytes> &expected) {
    int count = 0;
    for (const fs::directory_entry &e : fs::directory_iterator(dir)) {
        std::string name = e.path().filename().string();
        if (name == fs::path(AR2BMP_PROGRAM).filename().string())
            continue;
        ++count;
        auto it = expected.find(name);
        if (it == expected.end()) {
            ADD_FAILURE() << "unexpected file " << name;
            continue;
        }
        bytes content = read_file(e.path().string());
        EXPECT_TRUE(content == it->second) << name << " is not complete: " << content.size()
                                           << " of " << it->second.size() << " bytes";
    }
    return count;
}

} // namespace

TEST(Faults, ClosedStandardStreamsNeverReachTheFiles) {
    for (const char *jobs : {"1", "8"}) {
        SCOPED_TRACE(std::string("-j ") + jobs);
        workspace ws = make_workspace(jobs);
        std::vector<std::string> arguments = {"-j", jobs};
        std::map<std::string, bytes> expected;
        std::vector<bytes> sample = sample_bitmaps();
        for (char c = 'A'; c <= 'F'; ++c) {
            std::string base = std::string("S") + c;
            write_file(ws.data + base + ".ARC", sample_archive());
            arguments.push_back(ws.data + base + ".ARC");
            for (std::size_t i = 0; i < sample.size(); ++i)
                expected[ar2bmp::picture_name(base, static_cast<int>(i), ".BMP")] = sample[i];
        }
        // A note on standard error too: a directory among the matches.
        fs::create_directory(ws.data + "SDIR.ARC");
        arguments.push_back(ws.data + "SDIR.ARC");
        streams closed;
        closed.closed = true;
        int status = finish(start(ws, arguments, closed));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        EXPECT_EQ(expect_only_complete_files(ws.bin, expected), static_cast<int>(expected.size()));
    }
}

TEST(Faults, OutputThatCannotBeWrittenIsAFailure) {
    if (!fs::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full on this host";
    workspace ws = make_workspace();
    write_file(ws.data + "SAMPLE.ARC", sample_archive());
    std::string archive = ws.data + "SAMPLE.ARC";
    write_file(ws.data + "B.AR2", sample_archive());
    const std::vector<std::vector<std::string>> cases = {
        {"--list", archive}, {"--list", "--json", archive},          {"--help"}, {"--version"},
        {archive},           {"-j", "1", archive, ws.data + "B.AR2"}};
    for (const std::vector<std::string> &arguments : cases) {
        SCOPED_TRACE(arguments[0]);
        streams full;
        full.out = "/dev/full";
        child c = start(ws, arguments, full);
        int status = finish(c);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
        EXPECT_EQ(text_of(c.err), "ar2bmp: cannot write to standard output: " +
                                      std::string(std::strerror(ENOSPC)) + "\n");
        // On one worker an archive is begun after its path line: the first line fails, so
        // nothing is begun.
        EXPECT_TRUE(bitmaps_in(ws.bin).empty()) << "an archive was begun after the failure";
    }
}

TEST(Faults, ClosedPipeWithSigpipeIgnoredIsAFailure) {
    workspace ws = make_workspace();
    std::vector<std::string> arguments = {"--list"};
    for (int i = 0; i < 40; ++i) {
        std::string name = ws.data + "P" + std::to_string(i) + ".ARC";
        write_file(name, sample_archive());
        arguments.push_back(name);
    }
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    close(ends[0]); // nobody reads
    streams piped;
    piped.out_fd = ends[1];
    piped.ignore_pipe = true;
    child c = start(ws, arguments, piped);
    close(ends[1]);
    int status = finish(c);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    EXPECT_EQ(text_of(c.err), "ar2bmp: cannot write to standard output: " +
                                  std::string(std::strerror(EPIPE)) + "\n");
}

TEST(Faults, SignalsLeaveOnlyCompleteFilesAndTheirOwnStatus) {
    struct row {
        int signal_number;
        int delay_ms;
    };
    const row rows[] = {{SIGINT, 5},   {SIGINT, 40}, {SIGINT, 120}, {SIGTERM, 15},
                        {SIGTERM, 70}, {SIGHUP, 30}, {SIGPIPE, 25}, {SIGPIPE, 90}};
    int interrupted = 0;
    for (const row &r : rows) {
        for (const char *jobs : {"1", "4"}) {
            SCOPED_TRACE(std::string(strsignal(r.signal_number)) + " after " +
                         std::to_string(r.delay_ms) + " ms, -j " + jobs);
            workspace ws = make_workspace(std::to_string(r.signal_number) + "_" +
                                          std::to_string(r.delay_ms) + "_" + jobs);
            std::map<std::string, bytes> expected = big_archives(ws, 8);
            child c = start(ws, {"-j", jobs, ws.data + "*.ARC"}, {});
            std::this_thread::sleep_for(std::chrono::milliseconds(r.delay_ms));
            kill(c.pid, r.signal_number);
            int status = finish(c);
            if (WIFEXITED(status)) {
                EXPECT_EQ(WEXITSTATUS(status), 0); // done before the signal came
            } else {
                ++interrupted;
                EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == r.signal_number) << status;
            }
            expect_only_complete_files(ws.bin, expected);
            fs::remove_all(ws.root); // some 40 MB a run
        }
    }
    EXPECT_GT(interrupted, 0) << "no run was interrupted: the archives are too small";
}

// Every ending signal, raised while a picture file is half written: the file is removed and
// the run ends by that signal. Without a handler for it, the half file stays.
TEST(Faults, EveryEndingSignalRemovesTheHalfWrittenFile) {
    if (!host.preload || std::string(AR2BMP_SIGNAL_PRELOAD).empty())
        GTEST_SKIP() << "no library can be preloaded in this build";
    run_options raising;
    raising.preload = test_file(AR2BMP_SIGNAL_PRELOAD, "libraise_signal.so");
    for (int signal_number : ending_signals) {
        SCOPED_TRACE(strsignal(signal_number));
        workspace ws = make_workspace(std::to_string(signal_number));
        write_file(ws.data + "SAMPLE.ARC", sample_archive());
        setenv("AR2BMP_RAISE_IN_WRITE", std::to_string(signal_number).c_str(), 1);
        // No core file for the signals whose default action dumps one.
        rlimit before{};
        getrlimit(RLIMIT_CORE, &before);
        rlimit no_core{0, before.rlim_max};
        setrlimit(RLIMIT_CORE, &no_core);
        run_result r = run_tool(ws, {"-j", "1", ws.data + "SAMPLE.ARC"}, raising);
        setrlimit(RLIMIT_CORE, &before);
        unsetenv("AR2BMP_RAISE_IN_WRITE");
        EXPECT_EQ(r.status, -1) << "it was not ended by the signal";
        EXPECT_EQ(expect_only_complete_files(ws.bin, {}), 0) << "a half-written file stays";
    }
}

TEST(Faults, ClosedPipeEndsTheRunWithSigpipeAndOnlyCompleteFiles) {
    workspace ws = make_workspace();
    std::map<std::string, bytes> expected = big_archives(ws, 8);
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    streams piped;
    piped.out_fd = ends[1];
    child c = start(ws, {"-j", "4", ws.data + "*.ARC"}, piped);
    close(ends[1]);
    // The reader goes away after the first line, as "| head -n 1" does.
    char first = 0;
    while (read(ends[0], &first, 1) == 1 && first != '\n') {
    }
    close(ends[0]);
    int status = finish(c);
    if (WIFSIGNALED(status))
        EXPECT_EQ(WTERMSIG(status), SIGPIPE);
    else
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    expect_only_complete_files(ws.bin, expected);
}

namespace {

// Waits for the child at most seconds; a child still running then is killed (the test fails
// rather than hangs). Returns the raw wait status, or -1 when it had to be killed.
int finish_within(const child &c, int seconds) {
    for (int waited = 0; waited < 100 * seconds; ++waited) {
        int status = 0;
        if (waitpid(c.pid, &status, WNOHANG) == c.pid)
            return status;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(c.pid, SIGKILL);
    finish(c);
    return -1;
}

std::map<std::string, bytes> sample_files(const std::string &base) {
    std::map<std::string, bytes> files;
    std::vector<bytes> sample = sample_bitmaps();
    for (std::size_t i = 0; i < sample.size(); ++i)
        files[ar2bmp::picture_name(base, static_cast<int>(i), ".BMP")] = sample[i];
    return files;
}

std::map<std::string, bytes> files_in(const std::string &dir) {
    std::map<std::string, bytes> t;
    for (const fs::directory_entry &e : fs::directory_iterator(dir))
        if (e.is_regular_file() && !e.is_symlink() &&
            e.path().filename() != fs::path(AR2BMP_PROGRAM).filename())
            t[e.path().filename().string()] = read_file(e.path().string());
    return t;
}

} // namespace

TEST(Faults, FifosAndDevicesAreSkippedWithANote) {
    workspace ws = make_workspace();
    write_file(ws.data + "A.ARC", sample_archive());
    ASSERT_EQ(mkfifo((ws.data + "F.ARC").c_str(), 0600), 0);
    ASSERT_EQ(symlink("/dev/zero", (ws.data + "Z.ARC").c_str()), 0);
    const std::vector<std::vector<std::string>> cases = {
        {ws.data + "*.ARC"}, {ws.data + "F.ARC", ws.data + "A.ARC", ws.data + "Z.ARC"}};
    for (const std::vector<std::string> &arguments : cases) {
        SCOPED_TRACE(arguments[0]);
        for (const std::string &name : bitmaps_in(ws.bin))
            fs::remove(ws.bin + name);
        child c = start(ws, arguments, {});
        int status = finish_within(c, 20);
        ASSERT_NE(status, -1) << "the run hung";
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        EXPECT_EQ(text_of(c.out), ws.data + "A.ARC\n");
        std::string err = text_of(c.err);
        EXPECT_NE(err.find("ar2bmp: " + ws.data + "F.ARC: skipped: not a regular file\n"),
                  std::string::npos)
            << err;
        EXPECT_NE(err.find("ar2bmp: " + ws.data + "Z.ARC: skipped: not a regular file\n"),
                  std::string::npos)
            << err;
        EXPECT_EQ(files_in(ws.bin), sample_files("A"));
    }
}

// An output name held by a FIFO (opening it for writing waits for a reader) or a device is
// not a picture's file: the run neither hangs nor writes into it, and fails there.
TEST(Faults, AnOutputNameThatIsNotARegularFileFailsWithoutHanging) {
    workspace ws = make_workspace();
    write_file(ws.data + "A.ARC", sample_archive());
    ASSERT_EQ(mkfifo((ws.bin + "A01.BMP").c_str(), 0600), 0);
    child c = start(ws, {ws.data + "A.ARC"}, {});
    int status = finish_within(c, 20);
    ASSERT_NE(status, -1) << "the run hung";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    EXPECT_NE(text_of(c.out).find("/A01.BMP]"), std::string::npos) << text_of(c.out);
    struct stat info;
    ASSERT_EQ(lstat((ws.bin + "A01.BMP").c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
}

// An output name that is one of the run's archives, through a symbolic link or a hard link
// from another directory: the archive stays as it is, and a note names both.
TEST(Faults, NoPictureFileIsWrittenOverAnArchive) {
    for (bool hard : {false, true}) {
        SCOPED_TRACE(hard ? "hard link" : "symbolic link");
        workspace ws = make_workspace(hard ? "hard" : "symbolic");
        std::string out = ws.root + "d/";
        fs::create_directories(out);
        write_file(ws.data + "A.ARC", sample_archive());
        if (hard)
            fs::create_hard_link(ws.data + "A.ARC", out + "A00.BMP");
        else
            fs::create_symlink(ws.data + "A.ARC", out + "A00.BMP");
        run_result r = run_tool(ws, {"-o", out, ws.data + "A.ARC"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(read_file(ws.data + "A.ARC") == sample_archive())
            << "the archive was overwritten";
        EXPECT_NE(
            r.err.find("not written: " + out + "A00.BMP is the archive " + ws.data + "A.ARC\n"),
            std::string::npos)
            << r.err;
        std::map<std::string, bytes> written = files_in(out);
        std::map<std::string, bytes> expected = sample_files("A");
        expected.erase("A00.BMP");
        if (hard)
            expected["A00.BMP"] = sample_archive(); // the link, as it was
        EXPECT_TRUE(written == expected);
    }
}

TEST(Faults, AnArchiveInADirectoryThatCannotBeListedIsRead) {
    if (host.is_root)
        GTEST_SKIP() << "the superuser lists every directory (the suite runs again as nobody)";
    workspace ws = make_workspace();
    std::string dir = ws.data + "hidden/";
    fs::create_directory(dir);
    write_file(dir + "SAMPLE.ARC", sample_archive());
    fs::permissions(dir, fs::perms::owner_write | fs::perms::owner_exec | fs::perms::group_exec |
                             fs::perms::others_exec); // 0311: searched, not listed
    run_result direct = run_tool(ws, {dir + "SAMPLE.ARC"});
    EXPECT_EQ(direct.status, 0) << direct.err;
    EXPECT_EQ(direct.out, dir + "SAMPLE.ARC\n");
    EXPECT_EQ(files_in(ws.bin), sample_files("SAMPLE"));
    // A pattern, or a name in another letter case, needs the listing: its failure is one.
    for (const char *name : {"*.ARC", "sample.arc"}) {
        SCOPED_TRACE(name);
        run_result listed = run_tool(ws, {dir + name});
        EXPECT_EQ(listed.status, 1);
        EXPECT_EQ(listed.out, "");
        EXPECT_EQ(listed.err, "ar2bmp: cannot list " + dir + ": " + std::strerror(EACCES) + "\n");
    }
    fs::permissions(dir, fs::perms::owner_all);
}

TEST(Parallel, ArchivesThatAreOneFileRunInTurnAsOnOneWorker) {
    struct layout {
        const char *what;
        bool hard; // a hard link instead of a symbolic one
        const char *link, *target;
    };
    const layout layouts[] = {{"symbolic link to a bitmap", false, "B.ARC", "A00.BMP"},
                              {"symbolic link to a later bitmap", false, "B.ARC", "A03.BMP"},
                              {"chain of links to a bitmap", false, "C.ARC", "B.LNK"},
                              {"hard link to a bitmap", true, "B.ARC", "A00.BMP"},
                              {"symbolic link to an archive", false, "B.ARC", "A.ARC"}};
    for (const layout &l : layouts) {
        SCOPED_TRACE(l.what);
        std::map<std::string, std::map<std::string, bytes>> by_jobs;
        for (const char *jobs : {"1", "16", "16", "16", "16"}) {
            workspace ws = make_workspace(std::string(l.what).substr(0, 6) + jobs);
            write_file(ws.bin + "A.ARC", sample_archive());
            for (char c = 'D'; c <= 'K'; ++c) // others to keep the workers busy
                write_file(ws.bin + std::string(1, c) + ".ARC", sample_archive());
            if (l.hard) {
                // The bitmap exists first (an earlier run's), linked under the archive's name.
                write_file(ws.bin + l.target, bytes(100, 0x42));
                fs::create_hard_link(ws.bin + l.target, ws.bin + l.link);
            } else {
                if (std::string(l.target) == "B.LNK")
                    fs::create_symlink("A01.BMP", ws.bin + "B.LNK");
                fs::create_symlink(l.target, ws.bin + l.link);
            }
            run_result r = run_tool(ws, {"-j", jobs, "-o", ws.bin, ws.bin + "*.ARC"});
            std::map<std::string, bytes> files = files_in(ws.bin);
            files["status"] = bytes(1, static_cast<std::uint8_t>(r.status));
            std::string out = r.out; // path lines, without the workspace's own directory
            for (std::size_t at; (at = out.find(ws.bin)) != std::string::npos;)
                out.erase(at, ws.bin.size());
            files["out"] = bytes(out.begin(), out.end());
            if (by_jobs.count("1") == 0)
                by_jobs["1"] = files;
            else
                EXPECT_TRUE(files == by_jobs["1"]) << "-j " << jobs << " differs from -j 1";
        }
    }
}

namespace {

// Runs the tool on 40 archives with -j 40 under a resource limit and compares the result
// with an unlimited run at -j 1: the same files, the path lines, status 0, and at most a
// note on standard error; or, where not even one worker fits, the out-of-memory message.
void expect_run_within(int resource, rlim_t value, const std::vector<std::string> &options,
                       const bytes &archive = sample_archive()) {
    workspace ws = make_workspace(std::to_string(resource) + "_" + std::to_string(value));
    std::vector<std::string> arguments = options;
    arguments.insert(arguments.end(), {"-o", ws.root + "one", ws.data + "*.ARC"});
    for (int i = 0; i < 40; ++i)
        write_file(ws.data + "S" + std::to_string(i) + ".ARC", archive);
    run_result one = run_tool(ws, arguments);
    ASSERT_EQ(one.status, 0) << one.err;
    arguments[arguments.size() - 2] = ws.root + "many";
    arguments.insert(arguments.begin(), {"-j", "40"});
    streams limited;
    limited.limits = {{resource, value}};
    child c = start(ws, arguments, limited);
    int status = finish_within(c, 120);
    std::string out = text_of(c.out), err = text_of(c.err);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status) << ": " << err;
    EXPECT_EQ(err.find("terminate"), std::string::npos) << err;
    if (WEXITSTATUS(status) == 1 && out.find("メモリが足りません。") != std::string::npos)
        return; // not even one worker's buffers: the message and status 1
    EXPECT_EQ(WEXITSTATUS(status), 0) << err;
    EXPECT_EQ(out, one.out);
    EXPECT_TRUE(err.empty() || (err.rfind("ar2bmp: running ", 0) == 0 &&
                                err.find(" at a time, not ") != std::string::npos))
        << err;
    EXPECT_TRUE(files_in(ws.root + "many") == files_in(ws.root + "one"));
}

bool sanitized() {
    // Sanitizer builds have no allocation shim and reserve address space up front.
    return std::string(AR2BMP_PRELOAD).empty();
}

} // namespace

TEST(Parallel, JobsFitTheOpenFilesLimit) {
    if (sanitized())
        GTEST_SKIP() << "UndefinedBehaviorSanitizer's vptr check opens /proc/self/maps from "
                        "every worker at once, past the descriptors the limit leaves, and then "
                        "reports a false type error";
    // Large bitmaps, so that the workers hold their files open at the same time.
    bytes big = archive_of({sixteen_bit_record(640, 480, test_colours(640 * 480, 3))});
    expect_run_within(RLIMIT_NOFILE, 64, {}, big);
    expect_run_within(RLIMIT_NOFILE, 20, {}, big);
    expect_run_within(RLIMIT_NOFILE, 12, {}, big);
    expect_run_within(RLIMIT_NOFILE, 12, {});
}

TEST(Faults, JobsFitTheMemoryThereIs) {
    if (sanitized())
        GTEST_SKIP() << "sanitizers reserve more address space than any limit tried here";
    for (rlim_t megabytes : {30, 60, 150, 250}) {
        SCOPED_TRACE(std::to_string(megabytes) + " MiB");
        expect_run_within(RLIMIT_AS, megabytes << 20, {"-f", "png"});
        expect_run_within(RLIMIT_AS, megabytes << 20, {});
    }
    expect_run_within(RLIMIT_AS, 8 << 20, {}); // not even one worker
}

// Whatever memory there is, no file under a final name is left short (earlier complete files
// stay complete or are replaced whole), and no more jobs run for less memory than for more.
TEST(Faults, NoFileIsLeftShortWhateverTheMemory) {
    if (sanitized())
        GTEST_SKIP() << "sanitizers reserve more address space than any limit tried here";
    workspace ws = make_workspace();
    for (int i = 0; i < 16; ++i)
        write_file(ws.data + "S" + std::to_string(i) + ".ARC", sample_archive());
    std::string dir = ws.root + "out";
    ASSERT_EQ(run_tool(ws, {"-o", dir, ws.data + "*.ARC"}).status, 0);
    std::map<std::string, bytes> complete = files_in(dir);
    // Memory that runs out just after a file is created.
    run_options short_of_memory;
    short_of_memory.preload = test_file(AR2BMP_PRELOAD, "libno_big_malloc.so");
    short_of_memory.environment = {{"AR2BMP_NO_MEMORY_AFTER_CREATE", "1"}};
    for (const char *jobs : {"1", "8"}) {
        run_result r = run_tool(ws, {"-j", jobs, "-o", dir, ws.data + "*.ARC"}, short_of_memory);
        EXPECT_TRUE(files_in(dir) == complete) << "-j " << jobs << ": a file is short, or a new "
                                               << "one is left: " << r.out << r.err;
    }
    // Memory that runs out at any point, under an address-space limit.
    std::size_t fewest = 0;
    for (rlim_t kilobytes = 20000; kilobytes <= 80000; kilobytes += 2000) {
        SCOPED_TRACE(std::to_string(kilobytes) + " KiB");
        streams limited;
        limited.limits = {{RLIMIT_AS, kilobytes << 10}};
        child c = start(ws, {"-j", "8", "-o", dir, ws.data + "*.ARC"}, limited);
        int status = finish_within(c, 120);
        ASSERT_TRUE(WIFEXITED(status)) << status;
        EXPECT_TRUE(files_in(dir) == complete) << "a file is short, or a new one is left";
        std::string err = text_of(c.err);
        std::size_t jobs = 8;
        if (text_of(c.out).find("メモリが足りません。") != std::string::npos)
            jobs = 0;
        else if (std::size_t at = err.find("ar2bmp: running "); at != std::string::npos)
            jobs = std::stoul(err.substr(at + 16));
        EXPECT_GE(jobs, fewest) << "more jobs for less memory: " << err;
        fewest = std::max(fewest, jobs);
    }
}

TEST(Parallel, ThreadsThatCannotBeStartedLeaveTheOthersToDoTheWork) {
    if (host.is_root)
        GTEST_SKIP() << "the process limit does not bind the superuser (the suite runs again "
                        "as nobody)";
    expect_run_within(RLIMIT_NPROC, 1, {});
}

#else

TEST(Faults, NeedPosixDescriptorsAndSignals) {
    GTEST_SKIP() << "closed descriptors, /dev/full and signals are POSIX facilities";
}

#endif
