// ar2bmp: the pictures of .AR2 and .ARC archives, as they are stored and as BMP or PNG files.
//
// An archive is a run of records, each starting on a multiple of 2048 bytes: containers of
// compressed palette pictures, stand-alone compressed pictures, 16-bit pictures with a
// 20-byte header, and headerless 320 x 224 frames of 15-bit colours. An extractor walks one
// archive and hands every picture, in walk order, to a sink you write; a file writer turns a
// picture into the exact bytes of its bitmap (or a PNG) for any byte sink.
//
//     struct print_sizes : ar2bmp::picture_sink {
//         bool deliver(const ar2bmp::picture &p) override {
//             std::printf("%d %s %ux%u\n", p.number, ar2bmp::kind_name(p.kind), p.width,
//                         p.height);
//             return true; // false stops the walk
//         }
//     };
//     ar2bmp::extractor ex;           // allocates its buffers once, reuse it for every archive
//     print_sizes sink;
//     ar2bmp::status s = ex.extract(std::span<const std::uint8_t>(data, size), sink);
//
// Threads: the library has no global state. An extractor or a file writer is used by one thread
// at a time; two of them on two threads share nothing. Nothing here prints or ends the
// process: every failure is a status, except that memory which cannot be had (when an
// extractor or file writer is made, or at a file writer's first PNG) throws std::bad_alloc.
// Exceptions thrown by a sink pass through the extractor unchanged and leave it ready for the
// next archive.
//
// Failures: one code type, status, and one message for each failure (as zlib's msg beside
// its return code). Every call that can fail returns a status, and status_text(s) is its
// text. Where one status stands for several reasons, what it is about has words of its own,
// and message(s, what) gives them in place of status_text(s): a refused picture's refusal, a
// picture file's reason and a put result's reason (edit.h), whose code put_result::why is a
// status too. The program prints these texts as they are; the C interface's statuses are
// these codes, with these texts.
//
//     ar2bmp::status s = writer.write_png(p, out);
//     if (s != ar2bmp::status::ok) // for a refused picture: its refusal
//         std::fprintf(stderr, "picture %d: %s\n", p.number, ar2bmp::message(s, p));
//
// Handles (extractor, file_writer, block_encoder, archive_editor) can be moved, not copied.
//
// From C, or another language through a C ABI: ar2bmp/ar2bmp_c.h, the same library.
//
// Needs C++20 (std::span, which the interface uses for every byte range: a size always
// travels with its pointer). Link the library through its CMake package (find_package(ar2bmp),
// target ar2bmp::ar2bmp) or pkg-config (ar2bmp; add --static for the static library).
#pragma once

#include "ar2bmp/config.h" // AR2BMP_VERSION_MAJOR/MINOR/PATCH, AR2BMP_VERSION_STRING, AR2BMP_API

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// AR2BMP_LOCAL keeps an exported class's private parts out of a shared library's exports.
#if defined(__GNUC__) && !defined(_WIN32)
#define AR2BMP_LOCAL __attribute__((visibility("hidden")))
#else
#define AR2BMP_LOCAL
#endif

#if (defined(_MSVC_LANG) ? _MSVC_LANG : __cplusplus) < 202002L
#error "ar2bmp.h needs C++20 (std::span)"
#endif

namespace ar2bmp {

// The version of the library the program runs with, such as "1.2.0" (AR2BMP_VERSION_STRING
// is the one of the header it was compiled against); the program's --version prints it.
AR2BMP_API const char *version() noexcept;

// Fixed by the format's largest archive and picture (640 x 480 pixels of 3 bytes).
inline constexpr std::size_t archive_capacity = 2867200; // larger archives are not read
inline constexpr std::size_t pixel_capacity = 921600;    // bytes a picture's pixels may take
inline constexpr std::size_t decode_capacity = 921600;   // bytes one expanded block may take

enum class status {
    ok,
    // Deprecated: put_result::problem::none, from when a put's problems had a type of their own.
    none [[deprecated("use status::ok")]] = ok,
    too_large,        // the archive is larger than archive_capacity; nothing was delivered
    read_failed,      // the archive file could not be read whole
    stopped,          // the sink returned false
    write_failed,     // a byte sink did not take all bytes
    refused,          // the picture has no pixels (message: picture::refusal)
    empty_picture,    // width or height 0: a PNG cannot hold it
    encode_failed,    // the deflate library failed
    bad_picture_file, // a picture file is damaged or neither BMP nor PNG (message: its reason)
    not_put,          // a picture could not be put into an archive (each put_result says why)
    // Pictures the file writer does not take (check_picture); only a caller's picture has these.
    bad_bits,          // bits is not 24, 8 or 4
    odd_width,         // a 4-bit picture of odd width: its last pixel would have no byte
    picture_too_large, // beyond what the file writer's buffers hold (see check_picture)
    pixels_short,      // the pixel span is shorter than width, height and bits need
    palette_mismatch,  // not exactly 256 (8 bits) or 16 (4 bits) palette entries
    // Why one picture cannot be put (put_result::why, with its reason as the message; the put
    // itself returns not_put). See edit.h.
    unknown_number,  // the archive has no picture of that number
    repeated_number, // the number was given twice with different pictures
    stored_refused,  // the stored picture could not be read (too large for the buffers)
    bad_picture,     // the new picture's fields disagree (sizes, bits, palette, indices)
    size_mismatch,   // width x height differ from the stored picture's
    not_in_palette,  // the colour of pixel (x, y) is not in the stored palette
    does_not_fit,    // needed > available bytes (or a place too long to pad)
    shared_differ,   // numbers sharing the bytes were given different pictures
    shared_overlap,  // the stored bytes lie inside another picture's record
    check_failed,    // the new archive did not read back as intended (an editor fault)
    // Only the C interface (ar2bmp_c.h) returns these: a C++ call throws std::bad_alloc for
    // memory, and its arguments are typed.
    invalid_argument, // a null pointer, a size field too small, a bad value
    buffer_too_small, // the buffer given cannot hold what was asked for
    no_palette,       // a picture of 15-bit colours has no palette indices
    out_of_memory,    // memory could not be had
};
// A short English text for each status, such as "larger than 2867200 bytes" for too_large.
AR2BMP_API const char *status_text(status s) noexcept;

enum class picture_kind {
    container_item, // a compressed picture inside an "ar0" container
    compressed,     // a stand-alone compressed picture (palette block + pixel block)
    sixteen_bit,    // a picture of 15-bit colours with a 20-byte header
    raw_frame,      // anything else: a headerless 320 x 224 frame of 15-bit colours
};
// "container", "compressed", "16-bit" or "raw".
AR2BMP_API const char *kind_name(picture_kind k) noexcept;

// One picture as the archive stores it. The spans point into the extractor's buffers or into
// the archive given to extract(): they are valid only until deliver() returns. Copy the
// struct and its spans' contents to keep a picture.
//
// Layouts (rows top first, no padding):
//   bits 24: width * height 15-bit colours, 2 bytes each, little-endian: bits 0-4 red,
//            5-9 green, 10-14 blue, bit 15 ignored. Each 5-bit value widens to 8 bits by a
//            shift left by 3.
//   bits 8:  width bytes per row, one palette index per pixel; palette has 256 entries.
//   bits 4:  width / 2 bytes per row, two pixels per byte, the left one in the LOW four
//            bits; palette has 16 entries. width is even.
//   palette: 15-bit colours as above; empty for 24-bit pictures.
struct AR2BMP_API picture {
    int number = 0;         // running number in the archive, from 0; refused ones keep theirs
    std::size_t offset = 0; // byte offset of the record, or of the container item
    picture_kind kind = picture_kind::raw_frame;
    std::uint32_t width = 0;  // pixels
    std::uint32_t height = 0; // rows
    int bits = 24;            // bits per pixel of its bitmap: 24, 8 or 4
    // nullptr, or why the picture cannot be written (too large for the buffers), a text that
    // lives as long as the program; then pixels and palette are empty, and the file writer
    // returns refused, whose message (message(status::refused, p)) is this text.
    const char *refusal = nullptr;
    // Compressed pictures (both kinds), 0 for the others: the bytes the record or item uses
    // (its 8-byte header and its two blocks, as the decoder reports their lengths), and the
    // room it has where it lies: for a stand-alone record, up to where the next record starts
    // or the archive ends; for a container item, up to the nearest larger offset in its
    // container's table (another item's start, or the container's end), or only its own
    // bytes when it lies at or past its container's end. Room can be less than used in a
    // damaged archive.
    std::size_t used = 0;
    std::size_t room = 0;
    std::span<const std::uint8_t> pixels;
    std::span<const std::uint16_t> palette;

    std::size_t row_bytes() const noexcept; // bytes of one row of pixels
};

// A picture that owns its pixels and palette: one kept past deliver(), or one read from a
// picture file. Same fields and layouts as picture.
struct AR2BMP_API owned_picture {
    int number = 0;
    std::size_t offset = 0;
    picture_kind kind = picture_kind::raw_frame;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    int bits = 24;
    const char *refusal = nullptr;
    std::vector<std::uint8_t> pixels;
    std::vector<std::uint16_t> palette;

    owned_picture() = default;
    explicit owned_picture(const picture &p); // copies p and its spans' contents
    owned_picture &operator=(const picture &p);
    // A picture whose spans point into this one: valid while it lives and is not changed.
    picture view() const noexcept;
    std::size_t row_bytes() const noexcept { return view().row_bytes(); }
};

// The message for status s about picture p: p.refusal when s is refused and p has one (such
// as "compressed picture larger than the pixel buffer"), else status_text(s). It lives as long
// as the program.
AR2BMP_API const char *message(status s, const picture &p) noexcept;
inline const char *message(status s, const owned_picture &p) noexcept {
    return message(s, p.view());
}

// Receives the pictures of an archive in walk order, refused ones included.
class AR2BMP_API picture_sink {
  public:
    virtual ~picture_sink() = default;
    // Return false to stop the walk; extract() then returns status::stopped.
    virtual bool deliver(const picture &p) = 0;
};

// Walks archives. Its three buffers (archive, pixels, expanded block: about 4.7 MB) and the
// palette of the picture being expanded are allocated once, when it is made, and reused for
// every archive and picture.
class AR2BMP_API extractor {
  public:
    extractor(); // throws std::bad_alloc when the buffers cannot be had
    ~extractor();
    extractor(const extractor &) = delete;
    extractor &operator=(const extractor &) = delete;
    // Moving hands the buffers over; the object moved from may then only be destroyed or
    // assigned to.
    extractor(extractor &&other) noexcept : state_(std::exchange(other.state_, nullptr)) {}
    extractor &operator=(extractor &&other) noexcept {
        std::swap(state_, other.state_);
        return *this;
    }

    // Walks an archive held in memory (not copied; it must outlive the call). Returns ok,
    // too_large (more than archive_capacity bytes: nothing delivered) or stopped.
    status extract(std::span<const std::uint8_t> archive, picture_sink &sink);
    // Reads an open file whole from its start into the archive buffer, then walks it. The
    // stream must be opened in binary mode ("rb": on Windows a text stream changes bytes) and
    // be seekable. Adds read_failed: file is null, its size could not be learnt or the read
    // came up short.
    // The stream stays the caller's: extract() neither closes it nor keeps it.
    status extract(std::FILE *file, picture_sink &sink);

  private:
    struct AR2BMP_LOCAL state;
    state *state_;
};

// Where encoded bytes go.
class AR2BMP_API byte_sink {
  public:
    virtual ~byte_sink() = default;
    // Takes size bytes; false when they could not all be taken.
    virtual bool write(const std::uint8_t *data, std::size_t size) = 0;
};

// Appends to a vector the caller owns.
class memory_sink final : public byte_sink {
  public:
    explicit memory_sink(std::vector<std::uint8_t> &out) : out_(out) {}
    bool write(const std::uint8_t *data, std::size_t size) override {
        out_.insert(out_.end(), data, data + size);
        return true;
    }

  private:
    std::vector<std::uint8_t> &out_;
};

// FILE * ownership, one rule: whoever closes a stream is the one it was handed to for good.
// extractor::extract(FILE *) only borrows it (the caller closes it after the call);
// file_sink is handed it for good: it closes it in close(), or else in its destructor, and
// the caller must not close it too.
//
// Writes to a stdio stream the caller opened in binary mode ("wb"). close() flushes and
// closes it: the file is complete only if every write, the flush and the close succeeded,
// which close() reports (a full disk often shows only there). Made on a null stream, or once
// closed, every write fails and close() reports write_failed, touching no stream. Defined
// here, so that the library itself holds no table of virtual functions.
class file_sink final : public byte_sink {
  public:
    explicit file_sink(std::FILE *file) : file_(file) {}
    ~file_sink() override { // closes the stream if close() was not called
        if (file_ != nullptr)
            std::fclose(file_);
    }
    file_sink(const file_sink &) = delete;
    file_sink &operator=(const file_sink &) = delete;
    bool write(const std::uint8_t *data, std::size_t size) override {
        // fwrite stops at the first error and says how far it got.
        if (file_ == nullptr || (!failed_ && std::fwrite(data, 1, size, file_) != size))
            failed_ = true;
        return !failed_;
    }
    // A write error stays in the stream's error indicator, so one look at the end sees them
    // all; the flush and the close are checked too.
    status close() {
        if (file_ == nullptr)
            return status::write_failed;
        bool written = !failed_ && std::fflush(file_) == 0 && !std::ferror(file_);
        written = std::fclose(file_) == 0 && written;
        file_ = nullptr;
        return written ? status::ok : status::write_failed;
    }

  private:
    std::FILE *file_;
    bool failed_ = false;
};

enum class file_format { bmp, png };

// The one check of a picture at the file writer's entry: write_bmp and write_png (format bmp or
// png) ask it first and write nothing unless it returns ok. Otherwise the first rule p
// breaks, in this order:
//   refused            p.refusal is set
//   bad_bits           bits is not 24, 8 or 4
//   odd_width          bits 4 and width odd
//   picture_too_large  more than 65535 rows, rows of more than 196605 bytes in the bitmap
//                      (3 per pixel at 24 bits, row_bytes() else), or more than
//                      pixel_capacity bytes of such rows in all
//   empty_picture      png only: width or height 0
//   pixels_short       pixels.size() < row_bytes() * height
//   palette_mismatch   bits 8 or 4 and palette.size() is not 256 or 16
// Every picture an extractor delivers passes, except refused ones and empty ones as PNG.
AR2BMP_API status check_picture(const picture &p, file_format format) noexcept;

// The picture-file writer: turns pictures into BMP or PNG files (the block encoder of edit.h
// is another thing). Holds a 256 KiB staging block, made with it; at its first PNG it also
// makes the PNG writer's buffers and deflate state (about 4.3 MB), kept for every later one.
class AR2BMP_API file_writer {
  public:
    file_writer(); // throws std::bad_alloc
    ~file_writer();
    file_writer(const file_writer &) = delete;
    file_writer &operator=(const file_writer &) = delete;
    // Moving hands the buffers over; the object moved from may then only be destroyed or
    // assigned to.
    file_writer(file_writer &&other) noexcept : state_(std::exchange(other.state_, nullptr)) {}
    file_writer &operator=(file_writer &&other) noexcept {
        std::swap(state_, other.state_);
        return *this;
    }

    // The uncompressed bottom-up Windows bitmap: 24-bit for 15-bit colour pictures, 8-bit or
    // 4-bit with a 256- or 16-entry colour table for palette pictures. Returns ok,
    // write_failed, or what check_picture(p, file_format::bmp) found.
    status write_bmp(const picture &p, byte_sink &out);
    // The same picture as PNG: 8-bit RGB (colour type 2), or palette PNG (colour type 3) of bit
    // depth 8 or 4 with the bitmap's 256 or 16 colours. Returns ok, write_failed,
    // encode_failed, or what check_picture(p, file_format::png) found;
    // throws std::bad_alloc when the PNG buffers cannot be had at the first call.
    status write_png(const picture &p, byte_sink &out);

  private:
    struct AR2BMP_LOCAL state;
    state *state_;
};

// The picture-file writer's name before it was told apart from the block encoder.
using encoder = file_writer;

// The size in bytes of write_bmp's output.
AR2BMP_API std::uint64_t bmp_size(const picture &p) noexcept;

// Row row (0 = top) of any written picture as width red, green, blue triples into the first
// 3 * width bytes of out. Returns false, writing nothing, when out is shorter than that,
// when row is not one of the picture's rows, or when the picture's pixels are shorter than
// its size says (a caller's picture).
AR2BMP_API bool rgb_row(const picture &p, std::uint32_t row, std::span<std::uint8_t> out) noexcept;
// Row row of a palette picture as width indices, one byte per pixel, into the first width
// bytes of out. Returns false, writing nothing, as rgb_row does, and for a 24-bit picture.
AR2BMP_API bool index_row(const picture &p, std::uint32_t row,
                          std::span<std::uint8_t> out) noexcept;
// A palette picture's colours as red, green, blue triples into the first 3 * palette.size()
// bytes of out. Returns false, writing nothing, when out is shorter than that.
AR2BMP_API bool palette_rgb(const picture &p, std::span<std::uint8_t> out) noexcept;

// The archive's base name: a file name (without directory) up to its first ".".
AR2BMP_API std::string_view base_name(std::string_view file_name) noexcept;
// The file name of picture number of an archive: base, two characters from number / 16 and
// number % 16 (a value d is the character 48 + d, plus 7 above "9": "00".."FF", then
// "G0".."ZF" up to 575), then extension (".BMP"). From 576 on, three or more hexadecimal
// digits ("240"), which no two-character name can equal.
AR2BMP_API std::string picture_name(std::string_view base, int number, std::string_view extension);

} // namespace ar2bmp
