// The Windows host layer, on the wide-character API throughout, so that names the system code
// page cannot hold (a Japanese folder on a Western system) are found, opened and written.
//
// The command line, file names and dialog results arrive as UTF-16 and go on as UTF-8;
// FindFirstFileW matches the input path's wildcards itself, letter case ignored, and yields
// matches in the file system's order. Only the first argument is an input path: the Windows
// shell hands patterns over unexpanded. Text for standard output and standard error goes to
// a console as UTF-16 (it shows every name it can), and to a file or pipe in the system code
// page, as the messages always were; the out-of-memory message stays in Shift-JIS.
#include "driver/host.h"

#include <windows.h>
// windows.h first: commdlg.h and shellapi.h need its types.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <commdlg.h>
#include <cstddef>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <io.h>
#include <shellapi.h>

const bool host_takes_every_argument = false;
const char host_separator = '\\';
const bool host_names_ignore_case = true;

// "メモリが足りません。\n" in Shift-JIS.
const char host_out_of_memory_message[] =
    "\x83\x81\x83\x82\x83\x8A\x82\xAA\x91\xAB\x82\xE8\x82\xDC\x82\xB9\x82\xF1\x81\x42\n";

// One filter: the description "ソラネの画像ファイル", then the pattern, each ended by a zero
// character, and a closing zero character.
static const wchar_t dialog_filter[] = L"\u30BD\u30E9\u30CD\u306E\u753B\u50CF\u30D5\u30A1\u30A4"
                                       L"\u30EB"
                                       L"\0*.AR2;*.ARC\0";

// The record's first published version ends with lpTemplateName: 76 bytes in a 32-bit
// program. This is OPENFILENAME_SIZE_VERSION_400W, whose header form is no constant
// expression.
constexpr DWORD dialog_request_size = offsetof(OPENFILENAMEW, lpTemplateName) + sizeof(LPCWSTR);
#ifndef _WIN64
static_assert(dialog_request_size == 76, "OPENFILENAMEW of the first version is 76 bytes");
#endif

static std::wstring wide(const std::string &utf8) {
    if (utf8.empty())
        return {};
    int size =
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), size);
    return out;
}

static std::string narrow(const wchar_t *text, int length, UINT code_page) {
    if (length == 0)
        return {};
    int size = WideCharToMultiByte(code_page, 0, text, length, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(code_page, 0, text, length, out.data(), size, nullptr, nullptr);
    return out;
}

static std::string utf8(const wchar_t *text) {
    return narrow(text, static_cast<int>(wcslen(text)), CP_UTF8);
}

std::vector<std::string> host_arguments(int, char **) {
    std::vector<std::string> out;
    int count = 0;
    wchar_t **arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    if (arguments == nullptr)
        return out;
    for (int i = 0; i < count; ++i)
        out.push_back(utf8(arguments[i]));
    LocalFree(arguments);
    return out;
}

static std::string system_reason(const std::string &what) {
    DWORD code = GetLastError();
    wchar_t *text = nullptr;
    FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                       FORMAT_MESSAGE_IGNORE_INSERTS,
                   nullptr, code, 0, reinterpret_cast<wchar_t *>(&text), 0, nullptr);
    std::string reason = text != nullptr ? utf8(text) : "error " + std::to_string(code);
    if (text != nullptr)
        LocalFree(text);
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' ||
                               reason.back() == ' ' || reason.back() == '.'))
        reason.pop_back();
    return what + ": " + reason;
}

// The volume and file index of a file: the same pair is the same file under any name.
static void identify(const std::wstring &path, host_entry &e) {
    HANDLE file =
        CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return;
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileInformationByHandle(file, &info)) {
        e.device = info.dwVolumeSerialNumber;
        e.file = std::uint64_t{info.nFileIndexHigh} << 32 | info.nFileIndexLow;
        e.linked = e.linked || info.nNumberOfLinks > 1;
    }
    CloseHandle(file);
}

bool host_find(const std::string &input_path, std::vector<host_entry> &entries,
               std::string &failure) {
    WIN32_FIND_DATAW found;
    std::wstring pattern = wide(input_path);
    std::size_t cut = pattern.find_last_of(L"\\:/");
    std::wstring dir = pattern.substr(0, cut == std::wstring::npos ? 0 : cut + 1);
    std::wstring last = pattern.substr(dir.size());
    HANDLE search = FindFirstFileW(pattern.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        DWORD code = GetLastError();
        bool one_name = !last.empty() && last.find_first_of(L"*?") == std::wstring::npos;
        if (one_name && (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND)) {
            SetLastError(code);
            failure = "ar2bmp: " + system_reason(input_path) + "\n";
            return false; // a name that names nothing is a mistake
        }
        if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND ||
            code == ERROR_NO_MORE_FILES)
            return true; // nothing matches the pattern
        // A name without wildcards is read directly where the listing is refused (the
        // listing gives the name its stored letter case; here it is as typed).
        DWORD attributes = GetFileAttributesW(pattern.c_str());
        if (!last.empty() && last.find_first_of(L"*?") == std::wstring::npos &&
            attributes != INVALID_FILE_ATTRIBUTES) {
            host_entry e;
            e.name = utf8(last.c_str());
            e.kind = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? entry_kind::directory
                                                                  : entry_kind::regular;
            identify(pattern, e);
            entries.push_back(std::move(e));
            return true;
        }
        SetLastError(code);
        failure = "ar2bmp: " + system_reason("cannot list " + input_path) + "\n";
        return false;
    }
    do {
        DWORD attributes = found.dwFileAttributes;
        host_entry e;
        e.name = utf8(found.cFileName);
        e.kind = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? entry_kind::directory
                 : (attributes & FILE_ATTRIBUTE_DEVICE) != 0  ? entry_kind::other
                                                              : entry_kind::regular;
        e.linked = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
        if (e.kind == entry_kind::regular)
            identify(dir + found.cFileName, e);
        entries.push_back(std::move(e));
    } while (FindNextFileW(search, &found));
    DWORD code = GetLastError();
    FindClose(search);
    if (code != ERROR_NO_MORE_FILES) {
        failure = "ar2bmp: " + system_reason("cannot list " + input_path) + "\n";
        return false;
    }
    return true;
}

bool host_pick_input(std::string &input_path) {
    wchar_t file[256] = L"";
    OPENFILENAMEW request;
    ZeroMemory(&request, sizeof request);
    request.lStructSize = dialog_request_size;
    request.hwndOwner = nullptr;
    request.lpstrFilter = dialog_filter;
    request.nFilterIndex = 1;
    request.lpstrFile = file;
    request.nMaxFile = sizeof file / sizeof file[0]; // in characters
    request.lpstrFileTitle = nullptr;
    request.lpstrInitialDir = nullptr;
    request.Flags = OFN_PATHMUSTEXIST | OFN_HIDEREADONLY; // 0x804
    if (!GetOpenFileNameW(&request))
        return false;
    input_path = utf8(file);
    return true;
}

// --- Interrupts ---------------------------------------------------------------------------
//
// The Ctrl+C handler runs on a thread of its own while the others go on. Files are opened
// sharing deletion, so that it can mark a file for deletion while a worker holds it open: it
// goes when the ending process closes it.

namespace {

void (*remove_files_on_interrupt)() = nullptr;

BOOL WINAPI end_by_interrupt(DWORD) {
    remove_files_on_interrupt();
    return FALSE; // the default handler ends the process
}

} // namespace

void host_catch_interrupts(void (*remove_files)()) {
    remove_files_on_interrupt = remove_files;
    SetConsoleCtrlHandler(end_by_interrupt, TRUE);
}

void host_remove_now(const char *path) {
    wchar_t wide_path[4096];
    int size = MultiByteToWideChar(CP_UTF8, 0, path, -1, wide_path, 4096);
    if (size > 0)
        DeleteFileW(wide_path);
}

std::uint64_t host_thread_id() {
    return GetCurrentThreadId();
}

void host_nap() {
    Sleep(1);
}

void host_wait_for_the_end() {
    for (;;)
        Sleep(INFINITE);
}

// --- Files --------------------------------------------------------------------------------

std::FILE *host_open(const std::string &path, const char *mode) {
    return _wfopen(wide(path).c_str(), wide(mode).c_str());
}

// --- Picture files ------------------------------------------------------------------------
//
// MoveFileExW with MOVEFILE_REPLACE_EXISTING puts the new file in place of the old one in one
// step. The new file is opened sharing deletion, so that the Ctrl+C handler can remove it while
// a worker still holds it open (it goes when the ending process closes it).

static std::string reason_of(DWORD code) {
    SetLastError(code);
    std::string text = system_reason("");
    return text.substr(2); // without the ": " after the empty subject
}

bool host_check_target(const std::string &name, host_target &target, std::string &reason) {
    target = {};
    std::wstring w = wide(name);
    DWORD attributes = GetFileAttributesW(w.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        DWORD code = GetLastError();
        if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND)
            return true; // the directory's absence shows when the file is created
        reason = reason_of(code);
        return false;
    }
    host_entry e;
    identify(w, e);
    target = {true, e.device, e.file};
    if ((attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0) {
        reason = "not a regular file";
        return false;
    }
    if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
        reason = reason_of(ERROR_ACCESS_DENIED);
        return false;
    }
    return true;
}

bool host_create(std::size_t slot, const std::string &final_name, host_new_file &f,
                 std::string &reason) {
    f.slot = slot;
    std::size_t cut = final_name.find_last_of("\\:/") + 1; // 0 when there is no directory
    std::string base = final_name.substr(0, cut) + "." + final_name.substr(cut) + ".ar2bmp-" +
                       std::to_string(GetCurrentProcessId()) + "-" + std::to_string(slot);
    for (int attempt = 0; attempt < 100; ++attempt) {
        f.new_name = attempt == 0 ? base : base + "-" + std::to_string(attempt);
        host_guard(slot, f.new_name);
        HANDLE file = CreateFileW(wide(f.new_name).c_str(), GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            f.handle = reinterpret_cast<std::intptr_t>(file);
            host_guard_created();
            return true;
        }
        DWORD code = GetLastError();
        host_unguard(slot);
        if (code != ERROR_FILE_EXISTS) {
            f.new_name.clear();
            reason = reason_of(code);
            return false;
        }
    }
    f.new_name.clear();
    reason = reason_of(ERROR_FILE_EXISTS);
    return false;
}

bool host_write(host_new_file &f, const std::uint8_t *data, std::size_t size, std::string &reason) {
    auto file = reinterpret_cast<HANDLE>(f.handle);
    for (std::size_t done = 0; done < size;) {
        DWORD piece = static_cast<DWORD>(std::min<std::size_t>(size - done, 1 << 24));
        DWORD wrote = 0;
        if (!WriteFile(file, data + done, piece, &wrote, nullptr) || wrote == 0) {
            reason = reason_of(GetLastError());
            return false;
        }
        done += wrote;
    }
    return true;
}

bool host_close_new(host_new_file &f, std::string &reason) {
    BOOL closed = CloseHandle(reinterpret_cast<HANDLE>(f.handle));
    f.handle = -1;
    if (!closed)
        reason = reason_of(GetLastError());
    return closed != 0;
}

bool host_put_in_place(host_new_file &f, const std::string &final_name, std::string &reason) {
    if (f.handle != -1 && !host_close_new(f, reason)) {
        host_discard(f);
        return false;
    }
    if (!MoveFileExW(wide(f.new_name).c_str(), wide(final_name).c_str(),
                     MOVEFILE_REPLACE_EXISTING)) {
        reason = reason_of(GetLastError());
        host_discard(f);
        return false;
    }
    f.new_name.clear();
    host_unguard(f.slot);
    return true;
}

void host_discard(host_new_file &f) {
    if (f.handle != -1)
        CloseHandle(reinterpret_cast<HANDLE>(f.handle));
    f.handle = -1;
    if (f.new_name.empty())
        return;
    DeleteFileW(wide(f.new_name).c_str());
    f.new_name.clear();
    host_unguard(f.slot);
}

void host_remove(const std::string &path) {
    _wremove(wide(path).c_str());
}

std::filesystem::path host_path(const std::string &path) {
    return std::filesystem::path(wide(path));
}

void host_start() {
    // A process started without standard handles has none to write to; the null device takes
    // their place, so that the C runtime's streams have somewhere to go.
    const struct {
        DWORD which;
        std::FILE *stream;
        const wchar_t *mode;
    } streams[] = {{STD_INPUT_HANDLE, stdin, L"r"},
                   {STD_OUTPUT_HANDLE, stdout, L"w"},
                   {STD_ERROR_HANDLE, stderr, L"w"}};
    for (const auto &s : streams) {
        HANDLE handle = GetStdHandle(s.which);
        if (handle == nullptr || handle == INVALID_HANDLE_VALUE)
            _wfreopen(L"NUL", s.mode, s.stream);
    }
}

// To a console as UTF-16; elsewhere in the system code page, through the C runtime's text
// mode, which ends lines in CR LF. False when the text could not all be written.
static bool print_to(DWORD which, std::FILE *stream, const std::string &text) {
    HANDLE handle = GetStdHandle(which);
    DWORD console_mode = 0;
    std::wstring w = wide(text);
    if (handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &console_mode)) {
        std::fflush(stream);
        DWORD written = 0;
        return WriteConsoleW(handle, w.data(), static_cast<DWORD>(w.size()), &written, nullptr) &&
               written == w.size();
    }
    std::string bytes = narrow(w.data(), static_cast<int>(w.size()), CP_ACP);
    return std::fwrite(bytes.data(), 1, bytes.size(), stream) == bytes.size();
}

void host_print(const std::string &text) {
    if (!print_to(STD_OUTPUT_HANDLE, stdout, text) || std::fflush(stdout) != 0)
        note_output_error();
}

void host_print_bytes(const std::string &bytes) {
    if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size() ||
        std::fflush(stdout) != 0)
        note_output_error();
}

void host_print_error(const std::string &text) {
    print_to(STD_ERROR_HANDLE, stderr, text);
}

void host_print_error_bytes(const std::string &bytes) {
    std::fwrite(bytes.data(), 1, bytes.size(), stderr);
}

std::string host_fold_case(const std::string &name) {
    std::wstring w = wide(name);
    if (w.empty())
        return name;
    // The invariant upper case, as the file systems' own table maps letters.
    std::wstring upper(w.size(), L'\0');
    int size =
        LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, w.data(), static_cast<int>(w.size()),
                      upper.data(), static_cast<int>(upper.size()), nullptr, nullptr, 0);
    if (size <= 0)
        return name;
    upper.resize(static_cast<std::size_t>(size));
    return narrow(upper.data(), size, CP_UTF8);
}

unsigned host_processors() {
    DWORD_PTR process = 0, system = 0;
    unsigned count = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system))
        for (; process != 0; process &= process - 1)
            ++count;
    if (count == 0) {
        SYSTEM_INFO info;
        GetSystemInfo(&info);
        count = info.dwNumberOfProcessors;
    }
    return count > 0 ? count : 1;
}

unsigned host_open_files_limit() {
    int streams = _getmaxstdio(); // the C runtime's limit of open streams
    return streams > 0 ? static_cast<unsigned>(streams) : 512;
}

// --- Replacing a file -----------------------------------------------------------------
//
// MoveFileExW with MOVEFILE_REPLACE_EXISTING puts the new file in place of the old one in one
// step; MOVEFILE_WRITE_THROUGH returns only when the move is on the disk. The new file is
// guarded before it is created and opened with FILE_SHARE_DELETE, so that the Ctrl+C
// handler can mark it for deletion while it is open: it goes when the ending process closes
// it.

static bool write_all(HANDLE file, std::span<const std::uint8_t> content) {
    for (std::size_t done = 0; done < content.size();) {
        DWORD piece = static_cast<DWORD>(std::min<std::size_t>(content.size() - done, 1 << 24));
        DWORD wrote = 0;
        if (!WriteFile(file, content.data() + done, piece, &wrote, nullptr) || wrote == 0)
            return false;
        done += wrote;
    }
    return true;
}

// A new file beside target, created exclusively under a name no other run uses, guarded in
// slot while it exists.
static HANDLE create_new_file(std::size_t slot, const std::string &target, std::string &temp) {
    for (unsigned attempt = 0; attempt < 64; ++attempt) {
        temp = target + new_file_mark + std::to_string(GetCurrentProcessId()) + "-" +
               std::to_string(GetTickCount() + attempt);
        host_guard(slot, temp);
        HANDLE file = CreateFileW(wide(temp).c_str(), GENERIC_WRITE, FILE_SHARE_DELETE, nullptr,
                                  CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            host_guard_created();
            return file;
        }
        DWORD error = GetLastError();
        host_unguard(slot);
        SetLastError(error);
        if (error != ERROR_FILE_EXISTS)
            break;
    }
    return INVALID_HANDLE_VALUE;
}

bool host_link_target(const std::string &path, std::string &target, std::string &) {
    target = path;
    return true;
}

bool host_replace_file(std::size_t slot, const std::string &target, const std::string &,
                       std::span<const std::uint8_t> content, std::string &reason,
                       const std::function<bool(std::string &)> &check) {
    // A read-only file is not replaced, as on POSIX hosts (MoveFileExW refuses it on Windows
    // itself, though not under every emulation of it).
    DWORD attributes = GetFileAttributesW(wide(target).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
        SetLastError(ERROR_ACCESS_DENIED);
        reason = system_reason(target);
        return false;
    }
    std::string temp;
    HANDLE file = create_new_file(slot, target, temp);
    if (file == INVALID_HANDLE_VALUE) {
        reason = system_reason("cannot create " + temp);
        return false;
    }
    bool ok = write_all(file, content) && FlushFileBuffers(file);
    if (!ok)
        reason = system_reason("cannot write " + temp);
    CloseHandle(file);
    ok = ok && (!check || check(reason));
    std::wstring wide_temp = wide(temp);
    if (ok && !MoveFileExW(wide_temp.c_str(), wide(target).c_str(),
                           MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        reason = system_reason("cannot replace " + target);
        ok = false;
    }
    if (!ok)
        DeleteFileW(wide_temp.c_str());
    host_unguard(slot);
    return ok;
}

// --- A put's lock ---------------------------------------------------------------------
//
// LockFileEx on a byte far past the process number, which others read for their message. The
// file is opened to be deleted when its last handle closes, so that it goes with the process
// however that ends; until then a new opener is refused (delete pending) while it is held.

constexpr DWORD lock_byte = 1u << 30;

static std::string lock_text(HANDLE file) {
    char text[32];
    DWORD got = 0;
    OVERLAPPED at{};
    if (!ReadFile(file, text, sizeof text, &got, &at))
        got = 0;
    std::string number(text, got);
    while (!number.empty() && (number.back() == '\n' || number.back() == '\r'))
        number.pop_back();
    return number;
}

lock_outcome host_take_lock(const std::string &path, host_lock &lock, std::string &found) {
    std::wstring name = wide(path);
    HANDLE file =
        CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        found = "";
        if (error == ERROR_ACCESS_DENIED &&
            GetFileAttributesW(name.c_str()) != INVALID_FILE_ATTRIBUTES)
            return lock_outcome::busy; // being deleted by the holder, which has not yet ended
        SetLastError(error);
        found = system_reason("cannot make " + path);
        return lock_outcome::failed;
    }
    bool existed = GetLastError() == ERROR_ALREADY_EXISTS;
    OVERLAPPED at{};
    at.Offset = lock_byte;
    if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
        DWORD error = GetLastError();
        found = lock_text(file);
        CloseHandle(file);
        if (error == ERROR_LOCK_VIOLATION)
            return lock_outcome::busy;
        SetLastError(error);
        found = system_reason("cannot lock " + path);
        return lock_outcome::failed;
    }
    found = existed ? lock_text(file) : "";
    std::string number = std::to_string(GetCurrentProcessId()) + "\r\n";
    DWORD wrote = 0;
    OVERLAPPED start{};
    // The number is for messages only: the lock holds without it.
    if (WriteFile(file, number.data(), static_cast<DWORD>(number.size()), &wrote, &start))
        SetEndOfFile(file);
    lock.handle = reinterpret_cast<std::intptr_t>(file);
    return existed ? lock_outcome::taken_over : lock_outcome::taken;
}

void host_drop_lock(const std::string &, host_lock &lock) {
    if (lock.handle == -1)
        return;
    CloseHandle(reinterpret_cast<HANDLE>(lock.handle)); // deletes the file
    lock.handle = -1;
}

void host_run_beside(const std::string &, const std::vector<std::string> &, std::string &reason) {
    reason = "the Windows build has no studio yet";
}
