// Starting the program under test on Windows: CreateProcessW with its output sent to files
// that are read back once it has ended. Texts and paths are UTF-8 on this side and UTF-16
// towards Windows, so that any name reaches the program as it is.
#include "tests/run_program.h"

#include <windows.h>

#include <cstdio>
#include <fstream>
#include <iterator>

// Runs a program to its end and hands back its exit status and what it wrote to standard output
// and standard error. run_program builds one quoted command line, converts it to UTF-16, points
// the child's three standard streams at inheritable file handles, waits, then reads the two output
// files back and deletes them. Separately, lock_file and unlock_file share one static handle, so a
// lock is released before the next one is taken.
const host_facts host = {false, false, false, false, false, false, false, false};

static HANDLE locked = INVALID_HANDLE_VALUE;

static std::wstring wide(const std::string &utf8) {
    // MultiByteToWideChar fails on a length of zero, so empty text never reaches it.
    if (utf8.empty())
        return {};
    int size =
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    // The length was passed explicitly, so size counts no terminating null and the string fits
    // exactly.
    std::wstring out(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), size);
    return out;
}

std::string as_redirected_output(const std::string &utf8) {
    std::wstring w = wide(utf8);
    if (w.empty())
        return {};
    int length = static_cast<int>(w.size());
    // CP_ACP is the system code page; a character it lacks becomes that page's default character.
    int size = WideCharToMultiByte(CP_ACP, 0, w.data(), length, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_ACP, 0, w.data(), length, out.data(), size, nullptr, nullptr);
    return out;
}

bool lock_file(const std::string &path) {
    // A share mode of 0 makes other attempts to open the file fail until this handle is closed.
    locked = CreateFileW(wide(path).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
    return locked != INVALID_HANDLE_VALUE;
}

void unlock_file() {
    if (locked != INVALID_HANDLE_VALUE)
        CloseHandle(locked);
    locked = INVALID_HANDLE_VALUE;
}

// The console streams of a Windows program are in text mode, so each "\n" it prints arrives
// as "\r\n"; the tests compare texts in the "\n" form.
static std::string slurp(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::string text(std::istreambuf_iterator<char>(in), (std::istreambuf_iterator<char>()));
    std::string out;
    // Only a "\r" directly before "\n" is dropped: "a\r\r\n" becomes "a\r\n", and a lone or final
    // "\r" stays.
    for (std::size_t i = 0; i < text.size(); ++i)
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n'))
            out += text[i];
    return out;
}

// Quotes one argument the way the C runtime splits a command line again.
static std::string quoted(const std::string &argument) {
    std::string out = "\"";
    std::size_t backslashes = 0;
    for (char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // Backslashes are special only before a quote: one backslash and a quote become three
        // backslashes and a quote, while the one in a\b stays single.
        out.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
        backslashes = 0;
        out += c;
    }
    out.append(2 * backslashes, '\\');
    return out + "\"";
}

static HANDLE inheritable(const std::string &path, bool write) {
    // TRUE makes the handle inheritable; the child receives it because CreateProcessW is also told
    // to inherit handles.
    SECURITY_ATTRIBUTES attributes = {sizeof attributes, nullptr, TRUE};
    return CreateFileW(wide(path).c_str(), write ? GENERIC_WRITE : GENERIC_READ,
                       FILE_SHARE_READ | FILE_SHARE_WRITE, &attributes,
                       write ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

static std::string scratch_name(const char *what) {
    char dir[MAX_PATH];
    char name[MAX_PATH];
    GetTempPathA(MAX_PATH, dir);
    // With 0 as the number, this picks an unused name and creates that file, so adding the suffix
    // leads to a second file.
    GetTempFileNameA(dir, "run", 0, name);
    return std::string(name) + what;
}

run_result run_program(const std::string &program, const std::vector<std::string> &arguments,
                       const run_options &options) {
    std::string out = scratch_name(".out");
    std::string err = scratch_name(".err");
    std::string command = quoted(options.argv0.empty() ? program : options.argv0);
    for (const std::string &a : arguments)
        command += " " + quoted(a);
    STARTUPINFOW startup;
    ZeroMemory(&startup, sizeof startup);
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput =
        inheritable(options.standard_input.empty() ? "NUL" : options.standard_input, false);
    startup.hStdOutput = inheritable(out, true);
    startup.hStdError = inheritable(err, true);
    PROCESS_INFORMATION process;
    run_result result;
    std::wstring line = wide(command);
    std::wstring dir = wide(options.working_dir);
    // The child inherits this process's environment, as it is at the start.
    for (const auto &[name, value] : options.environment)
        SetEnvironmentVariableW(wide(name).c_str(), wide(value).c_str());
    // On a loaded machine Wine now and then fails to bring a new process up: CreateProcessW
    // fails (the child's start died before any of its code ran) and the test saw status -1
    // and no output. Such a start ran nothing of the program, so it is made again, at most
    // twice; a program that ran is never run again. What failed is said on standard error.
    BOOL started = FALSE;
    for (int attempt = 0; attempt < 3 && !started; ++attempt) {
        if (attempt > 0)
            Sleep(1000);
        started = CreateProcessW(wide(program).c_str(), line.data(), nullptr, nullptr, TRUE, 0,
                                 nullptr, dir.empty() ? nullptr : dir.c_str(), &startup, &process);
        if (!started) {
            std::string note = "run_program: CreateProcessW failed, error " +
                               std::to_string(GetLastError()) + "\n";
            std::fputs(note.c_str(), stderr); // in the test's log, whatever follows
            result.err = note;
        }
    }
    for (const auto &[name, value] : options.environment)
        SetEnvironmentVariableW(wide(name).c_str(), nullptr);
    if (started)
        result.err.clear(); // a start that failed before this one ran nothing
    if (started) {
        WaitForSingleObject(process.hProcess, INFINITE);
        DWORD code = 0;
        if (GetExitCodeProcess(process.hProcess, &code))
            result.status = static_cast<int>(code);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
    CloseHandle(startup.hStdInput);
    CloseHandle(startup.hStdOutput);
    CloseHandle(startup.hStdError);
    result.out = slurp(out);
    result.err += slurp(err);
    DeleteFileA(out.c_str());
    DeleteFileA(err.c_str());
    DeleteFileA(out.substr(0, out.size() - 4).c_str());
    DeleteFileA(err.substr(0, err.size() - 4).c_str());
    return result;
}
