// The process-wide state shared by the driver, the archive walk and the bitmap writers.
//
// The three large buffers are allocated once at start-up and reused for every archive and
// every picture. Their sizes are fixed by the archive format's largest pictures:
//   archive_buffer  2,867,200 bytes  the largest archive that is processed, read whole
//   pixel_buffer      921,600 bytes  640 x 480 pixels at 3 bytes (a widened 24-bit picture)
//   decode_buffer     921,600 bytes  one expanded block, its 12 header bytes included
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

constexpr std::size_t archive_buffer_size = 2867200;
constexpr std::size_t pixel_buffer_size = 640 * 480 * 3;
constexpr std::size_t decode_buffer_size = 921600;
constexpr std::size_t palette_entries = 256; // 15-bit colours, 2 bytes each
constexpr std::size_t sector_size = 2048;    // every record starts on a multiple of this

extern unsigned char *archive_buffer;
extern std::size_t archive_length; // bytes of the current archive held in archive_buffer
extern unsigned char *pixel_buffer;
extern unsigned char *decode_buffer;
extern unsigned char palette_store[palette_entries * 2];

extern std::string program_dir;  // the program's directory with its trailing separator, or ""
extern std::string archive_path; // the current archive's full path, for messages

extern std::int32_t image_width;  // pixels
extern std::int32_t image_height; // rows

extern std::FILE *archive_file;
extern std::FILE *output_file;

// Failures end the process: each helper prints its one line and exits with status 1.
[[noreturn]] void fail_with(const char *format, const std::string &argument);
[[noreturn]] void fail_silently();

// A note on standard error about a record that was passed over; the run goes on.
void note_refused(std::size_t record_offset, const char *reason);
