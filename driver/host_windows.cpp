// The Windows host layer: the Win32 enumeration and the common file-open dialog.
//
// FindFirstFileA matches the input path's wildcards itself, letter case ignored, and yields
// matches in the file system's order. Only the first argument is an input path: the Windows
// shell hands patterns over unexpanded. Texts for the console are in Shift-JIS (code page
// 932), the archives' home encoding.
#include "driver/host.h"

#include <windows.h>
// windows.h first: commdlg.h needs its types.
#include <commdlg.h>
#include <cstddef>

const bool host_takes_every_argument = false;

// "メモリが足りません。\n" in Shift-JIS.
const char host_out_of_memory_message[] =
    "\x83\x81\x83\x82\x83\x8A\x82\xAA\x91\xAB\x82\xE8\x82\xDC\x82\xB9\x82\xF1\x81\x42\n";

// One filter: the description "ソラネの画像ファイル" in Shift-JIS (its first character's
// second byte is 0x5C, the code of "\"), then the pattern, each ended by a zero byte, and a
// closing zero byte.
static const char dialog_filter[] = "\x83\x5C\x83\x89\x83\x6C\x82\xCC\x89\xE6\x91\x9C\x83\x74\x83"
                                    "\x40\x83\x43\x83\x8B"
                                    "\0*.AR2;*.ARC\0";

// The record's first published version ends with lpTemplateName: 76 bytes in a 32-bit
// program. This is OPENFILENAME_SIZE_VERSION_400A, whose header form is no constant
// expression.
constexpr DWORD dialog_request_size = offsetof(OPENFILENAMEA, lpTemplateName) + sizeof(LPCSTR);
#ifndef _WIN64
static_assert(dialog_request_size == 76, "OPENFILENAMEA of the first version is 76 bytes");
#endif

static HANDLE search = INVALID_HANDLE_VALUE;

static void take_entry(const WIN32_FIND_DATAA &found, host_entry &entry) {
    entry.name = found.cFileName;
    entry.is_directory = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool host_find_first(const std::string &input_path, host_entry &entry) {
    WIN32_FIND_DATAA found;
    search = FindFirstFileA(input_path.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return false;
    take_entry(found, entry);
    return true;
}

bool host_find_next(host_entry &entry) {
    WIN32_FIND_DATAA found;
    if (search == INVALID_HANDLE_VALUE || !FindNextFileA(search, &found))
        return false;
    take_entry(found, entry);
    return true;
}

void host_find_close() {
    if (search != INVALID_HANDLE_VALUE)
        FindClose(search);
    search = INVALID_HANDLE_VALUE;
}

bool host_pick_input(std::string &input_path) {
    char file[256] = "";
    OPENFILENAMEA request;
    ZeroMemory(&request, sizeof request);
    request.lStructSize = dialog_request_size;
    request.hwndOwner = nullptr;
    request.lpstrFilter = dialog_filter;
    request.nFilterIndex = 1;
    request.lpstrFile = file;
    request.nMaxFile = sizeof file;
    request.lpstrFileTitle = nullptr;
    request.lpstrInitialDir = nullptr;
    request.Flags = OFN_PATHMUSTEXIST | OFN_HIDEREADONLY; // 0x804
    if (!GetOpenFileNameA(&request))
        return false;
    input_path = file;
    return true;
}
