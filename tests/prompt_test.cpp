// Started without an argument on a terminal, outside a desktop session: the prompt, driven
// through a pseudo-terminal as a person at the keyboard would.
#include "tests/e2e.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

struct prompt_run {
    int status = -1;
    std::string out;      // standard output, kept apart from the terminal
    std::string terminal; // what appeared on the terminal (the prompt on standard error)
};

// Reads from the terminal until text appears or 10 s pass.
bool read_until(int master, std::string &seen, const std::string &text) {
    for (int waited = 0; seen.find(text) == std::string::npos && waited < 100; ++waited) {
        pollfd p = {master, POLLIN, 0};
        if (poll(&p, 1, 100) > 0) {
            char chunk[256];
            ssize_t got = read(master, chunk, sizeof chunk);
            if (got <= 0)
                return false;
            seen.append(chunk, static_cast<std::size_t>(got));
        }
    }
    return seen.find(text) != std::string::npos;
}

// display: "" for no desktop session, else the DISPLAY the program sees.
prompt_run run_on_terminal(const workspace &ws, const std::string &typed,
                           const std::string &display = "") {
    std::string out_path = ws.root + "stdout";
    int master = -1;
    pid_t child = forkpty(&master, nullptr, nullptr, nullptr);
    if (child == 0) {
        int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(out, 1);
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        if (!display.empty())
            setenv("DISPLAY", display.c_str(), 1);
        execl(ws.program.c_str(), ws.program.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    prompt_run r;
    if (read_until(master, r.terminal, "empty to cancel: "))
        (void)!write(master, typed.data(), typed.size());
    read_until(master, r.terminal, "\n"); // the echo of the answer, or of the end of input
    int status = 0;
    for (int waited = 0; waitpid(child, &status, WNOHANG) == 0; ++waited) {
        if (waited == 200) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
        }
        usleep(50000);
    }
    close(master);
    if (WIFEXITED(status))
        r.status = WEXITSTATUS(status);
    bytes out = read_file(out_path);
    r.out.assign(out.begin(), out.end());
    return r;
}

TEST(Prompt, PathTypedOnTheTerminal) {
    workspace ws = make_workspace();
    write_file(ws.data + "T.ARC", sample_archive());
    prompt_run r = run_on_terminal(ws, ws.data + "T.ARC\n");
    EXPECT_NE(r.terminal.find("ar2bmp: path of the archive"), std::string::npos) << r.terminal;
    EXPECT_EQ(r.status, 0) << r.terminal;
    EXPECT_EQ(r.out, ws.data + "T.ARC\n");
    EXPECT_EQ(bitmaps_in(ws.bin).size(), sample_bitmaps().size());
    EXPECT_TRUE(read_file(ws.bin + "T00.BMP") == sample_bitmaps()[0]);
}

TEST(Prompt, EndOfInputOrAnEmptyLineCancels) {
    for (const char *typed : {"\x04", "\n"}) {
        workspace ws = make_workspace();
        prompt_run r = run_on_terminal(ws, typed);
        EXPECT_EQ(r.status, 1) << r.terminal;
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(bitmaps_in(ws.bin).empty());
    }
}

bool zenity_installed() {
    const char *path = std::getenv("PATH");
    std::string dirs = path != nullptr ? path : "";
    for (std::size_t start = 0; start <= dirs.size();) {
        std::size_t end = dirs.find(':', start);
        end = end == std::string::npos ? dirs.size() : end;
        if (access((dirs.substr(start, end - start) + "/zenity").c_str(), X_OK) == 0)
            return true;
        start = end + 1;
    }
    return false;
}

// A desktop session whose display cannot be reached: zenity cannot show its dialog, and the
// program asks on the terminal instead of ending as if the user had cancelled.
TEST(Prompt, DialogThatCannotOpenFallsBackToTheTerminal) {
    if (!zenity_installed())
        GTEST_SKIP() << "zenity is not installed";
    workspace ws = make_workspace();
    write_file(ws.data + "T.ARC", sample_archive());
    prompt_run r = run_on_terminal(ws, ws.data + "T.ARC\n", ":1999");
    EXPECT_NE(r.terminal.find("ar2bmp: path of the archive"), std::string::npos) << r.terminal;
    EXPECT_EQ(r.status, 0) << r.terminal;
    EXPECT_EQ(r.out, ws.data + "T.ARC\n");
    EXPECT_TRUE(read_file(ws.bin + "T00.BMP") == sample_bitmaps()[0]);
}

} // namespace
