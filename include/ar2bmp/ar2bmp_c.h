/* ar2bmp's C interface: the pictures of .AR2 and .ARC archives from C (C99 or later) or any
   language that calls C, on the same library as the C++ interface (ar2bmp.h).

       ar2bmp_archive *a;
       if (ar2bmp_open_file("TITLE.AR2", &a) != AR2BMP_OK)
           return 1;
       int count = ar2bmp_count(a);
       ar2bmp_picture_info info;
       info.size = sizeof info;
       if (count > 0 && ar2bmp_info(a, 0, &info) == AR2BMP_OK) {
           size_t size = (size_t)info.width * info.height * 4;
           unsigned char *rgba = malloc(size);
           if (rgba && ar2bmp_decode_rgba(a, 0, rgba, info.width * 4, size) == AR2BMP_OK)
               use(rgba); (any other status says why not: ar2bmp_strerror)
           free(rgba);
       }
       ar2bmp_close(a);

   An archive handle holds a copy of the archive's bytes and what one walk over it learnt
   (every picture's number, kind, size and place, and the pixels it decoded: up to 64 MiB of
   them, past that a picture is decoded again when asked for), so that any picture can be
   asked for at any time, in any order.

   Promises:
   - Every function returns a status (or a count, a text or nothing, as said); none prints,
     ends the process, throws or keeps global state. Memory that cannot be had is the status
     AR2BMP_OUT_OF_MEMORY.
   - A handle is used by one thread at a time; two handles share nothing.
   - Nothing the library hands out needs freeing by you except a handle, by its close
     function. Texts it returns live as long as the library, unless said otherwise.
   - A struct you give the library starts with a size field that you set to sizeof the
     struct as your program knows it: a later library fills only that much, so programs
     built against this header keep working with later versions of the library.
   - This interface is stable: within major version 1 nothing here changes meaning or goes
     away, and the shared library (libar2bmp.so.1) only gains functions. */
#ifndef AR2BMP_C_H
#define AR2BMP_C_H

#include "ar2bmp/config.h" /* AR2BMP_VERSION_MAJOR/MINOR/PATCH, AR2BMP_VERSION_STRING, AR2BMP_API */

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Statuses ------------------------------------------------------------------------- */

/* Each enumeration ends with a _MAX_ENUM value, which no function takes or returns: it makes
   the type hold any int, so that a value of a later version stays a value of the type. */

typedef enum ar2bmp_status {
    AR2BMP_OK = 0,
    AR2BMP_TOO_LARGE = 1,         /* the archive is larger than 2867200 bytes */
    AR2BMP_READ_FAILED = 2,       /* the archive file could not be opened or read whole (errno) */
    AR2BMP_WRITE_FAILED = 3,      /* a write function did not take all bytes */
    AR2BMP_REFUSED = 4,           /* the picture has no pixels (its info's refusal says why) */
    AR2BMP_EMPTY_PICTURE = 5,     /* width or height 0: a PNG cannot hold it */
    AR2BMP_ENCODE_FAILED = 6,     /* the deflate library failed */
    AR2BMP_BAD_PICTURE_FILE = 7,  /* a picture file is damaged or neither BMP nor PNG */
    AR2BMP_NOT_PUT = 8,           /* a picture could not be put into the archive */
    AR2BMP_NO_PICTURE = 9,        /* the archive has no picture of that number */
    AR2BMP_INVALID_ARGUMENT = 10, /* a null pointer, a size field too small, a bad value */
    AR2BMP_BUFFER_TOO_SMALL = 11, /* the buffer given cannot hold what was asked for */
    AR2BMP_NO_PALETTE = 12,       /* a picture of 15-bit colours has no palette indices */
    AR2BMP_OUT_OF_MEMORY = 13,    /* memory could not be had */
    AR2BMP_STATUS_MAX_ENUM = 0x7FFFFFFF
} ar2bmp_status;

/* A short English text for a status, such as "larger than 2867200 bytes": each status is one
   of the C++ interface's (AR2BMP_NO_PICTURE its unknown_number) and has its status_text; for a
   value that is no status, "unknown status". Where a status stands for several reasons, the
   words for this failure are the refusal of ar2bmp_picture_info, ar2bmp_edit_message and the
   reason of ar2bmp_put_result. */
AR2BMP_API const char *ar2bmp_strerror(ar2bmp_status status);

/* The version of the library the program runs with, such as "1.2.0"; AR2BMP_VERSION_STRING
   is the version of the header it was compiled against. */
AR2BMP_API const char *ar2bmp_version(void);

/* ---- Archives ------------------------------------------------------------------------- */

typedef struct ar2bmp_archive ar2bmp_archive;

/* Opens an archive held in memory: data is copied (the caller keeps it and may free it when
   the call returns). name is the archive's file name, used only for the pictures' names
   (ar2bmp_picture_name); NULL for none. On AR2BMP_OK *archive is a handle for you to close
   with ar2bmp_close; on any other status (AR2BMP_TOO_LARGE, AR2BMP_INVALID_ARGUMENT,
   AR2BMP_OUT_OF_MEMORY) it is NULL. An archive of 0 bytes opens and holds no picture. */
AR2BMP_API ar2bmp_status ar2bmp_open_memory(const void *data, size_t size, const char *name,
                                            ar2bmp_archive **archive);

/* Opens an archive file: it is read whole and closed before the call returns. path is passed
   to fopen as it is (on Windows in the system's code page). Returns what ar2bmp_open_memory
   does, and AR2BMP_READ_FAILED when the file cannot be opened or read (errno then says why
   where the system sets it). */
AR2BMP_API ar2bmp_status ar2bmp_open_file(const char *path, ar2bmp_archive **archive);

/* Gives an open handle another archive in place of the one it holds, as ar2bmp_open_memory
   and ar2bmp_open_file read one, reusing what the handle allocated: an archive no larger,
   with no more pictures and decoded pixels, than one it held before takes no allocation.
   Returns what those do, and AR2BMP_INVALID_ARGUMENT for a null handle. On any other status
   than AR2BMP_OK the handle holds no archive (no picture) and stays valid, to be closed or
   given another. An editor of the handle puts pictures into the new archive from then on.
   data must not point into what the handle or its editor holds. */
AR2BMP_API ar2bmp_status ar2bmp_reopen_memory(ar2bmp_archive *archive, const void *data,
                                              size_t size, const char *name);
AR2BMP_API ar2bmp_status ar2bmp_reopen_file(ar2bmp_archive *archive, const char *path);

/* Frees the handle and everything it holds. NULL is allowed and does nothing. */
AR2BMP_API void ar2bmp_close(ar2bmp_archive *archive);

/* The number of pictures in the archive: pictures are numbered 0 to count - 1 in the order
   the archive holds them, refused ones included. */
AR2BMP_API int ar2bmp_count(const ar2bmp_archive *archive);

/* ---- Pictures ------------------------------------------------------------------------- */

typedef enum ar2bmp_kind {
    AR2BMP_KIND_CONTAINER_ITEM = 0, /* a compressed picture inside an "ar0" container */
    AR2BMP_KIND_COMPRESSED = 1,     /* a stand-alone compressed picture */
    AR2BMP_KIND_SIXTEEN_BIT = 2,    /* a picture of 15-bit colours with a 20-byte header */
    AR2BMP_KIND_RAW_FRAME = 3,      /* a headerless 320 x 224 frame of 15-bit colours */
    AR2BMP_KIND_MAX_ENUM = 0x7FFFFFFF
} ar2bmp_kind;

/* "container", "compressed", "16-bit" or "raw"; "unknown" for another value. */
AR2BMP_API const char *ar2bmp_kind_name(ar2bmp_kind kind);

typedef enum ar2bmp_format {
    AR2BMP_FORMAT_BMP = 0, /* the uncompressed Windows bitmap the program writes */
    AR2BMP_FORMAT_PNG = 1, /* the PNG the program writes with -f png */
    AR2BMP_FORMAT_MAX_ENUM = 0x7FFFFFFF
} ar2bmp_format;

/* What the archive says of one picture. */
typedef struct ar2bmp_picture_info {
    size_t size; /* set by you: sizeof(ar2bmp_picture_info) */
    int number;
    ar2bmp_kind kind;
    size_t offset;       /* byte offset of its record, or of its container item */
    uint32_t width;      /* pixels */
    uint32_t height;     /* rows */
    int bits;            /* of its bitmap: 24 (15-bit colours), 8 (256 colours) or 4 (16 colours) */
    int palette_entries; /* 256, 16, or 0 for 15-bit colours */
    /* NULL, or why the picture has no pixels (larger than the library's buffers). */
    const char *refusal;
    /* AR2BMP_OK when the program writes the picture in that format, else why it does not
       (AR2BMP_REFUSED, or AR2BMP_EMPTY_PICTURE for a PNG of width or height 0); what the
       program's listing says as "written" and "reason". */
    ar2bmp_status bmp_status;
    ar2bmp_status png_status;
    /* Compressed pictures (both kinds), 0 for the others: the bytes its record or item uses,
       and the room it has where it lies (up to the next record, or for a container item up
       to the nearest larger offset of its container's table). Room can be less than used in
       a damaged archive. */
    size_t used;
    size_t room;
} ar2bmp_picture_info;

/* Fills *info (as far as info->size reaches) for picture number. Returns AR2BMP_OK,
   AR2BMP_NO_PICTURE, or AR2BMP_INVALID_ARGUMENT (a null pointer, or info->size smaller than
   the size field's end). */
AR2BMP_API ar2bmp_status ar2bmp_info(const ar2bmp_archive *archive, int number,
                                     ar2bmp_picture_info *info);

/* The file name the program gives picture number in that format: the archive's base name
   (its file name up to the first "."), two characters of the number ("00".."FF", then
   "G0".."ZF"; three or more hexadecimal digits from 576 on), then ".BMP" or ".PNG". Writes
   at most out_size bytes into out, always ending with a 0 byte when out_size > 0, like
   snprintf; returns the name's length without that 0 byte (a name cut short had a length of
   out_size or more), or 0 when there is no such picture or an argument is invalid. */
AR2BMP_API size_t ar2bmp_picture_name(const ar2bmp_archive *archive, int number,
                                      ar2bmp_format format, char *out, size_t out_size);

/* Decodes picture number into out as 8-bit red, green, blue, alpha (always 255), rows top
   first, row y at out + y * stride. stride is at least 4 * width; out_size is the bytes out
   holds, at least stride * (height - 1) + 4 * width. Returns AR2BMP_OK; AR2BMP_NO_PICTURE;
   AR2BMP_REFUSED; AR2BMP_BUFFER_TOO_SMALL (stride or out_size too small: nothing written);
   AR2BMP_INVALID_ARGUMENT (out null with a non-zero size). 15-bit colours widen to 8 bits
   per channel by a shift left by 3, as in the program's bitmaps. */
AR2BMP_API ar2bmp_status ar2bmp_decode_rgba(ar2bmp_archive *archive, int number, void *out,
                                            size_t stride, size_t out_size);

/* Decodes a palette picture into one index byte per pixel (also for 16 colours), rows top
   first, row y at indices + y * stride (stride at least width; indices_size at least
   stride * (height - 1) + width), and its palette_entries colours (16 or 256) as red, green,
   blue, alpha (255) into palette, which holds palette_size bytes (at least 4 * entries).
   palette may be NULL with palette_size 0 to skip it. Returns what ar2bmp_decode_rgba does,
   and AR2BMP_NO_PALETTE for a picture of 15-bit colours. */
AR2BMP_API ar2bmp_status ar2bmp_decode_indices(ar2bmp_archive *archive, int number, void *indices,
                                               size_t stride, size_t indices_size, void *palette,
                                               size_t palette_size);

/* Takes size bytes at data; returns non-zero when it took them all, 0 to stop the writing
   (the function then returns AR2BMP_WRITE_FAILED). data lives only during the call. */
typedef int (*ar2bmp_write_function)(void *user, const void *data, size_t size);

/* Writes picture number as the file the program writes for it (byte for byte the same BMP or
   PNG) through write, called with user and the file's bytes in order, in pieces. Returns
   AR2BMP_OK; AR2BMP_NO_PICTURE; AR2BMP_INVALID_ARGUMENT (write null); AR2BMP_WRITE_FAILED;
   AR2BMP_ENCODE_FAILED; AR2BMP_OUT_OF_MEMORY; or what the picture's info gives for the
   format (AR2BMP_REFUSED, AR2BMP_EMPTY_PICTURE), then before any write. The first PNG a
   handle writes makes the PNG writer's buffers (about 4.3 MB), kept until ar2bmp_close. */
AR2BMP_API ar2bmp_status ar2bmp_write_file(ar2bmp_archive *archive, int number,
                                           ar2bmp_format format, ar2bmp_write_function write,
                                           void *user);

/* The same file into out, which holds out_size bytes; *file_size (unless NULL) receives the
   file's size. When the file is larger than out_size, returns AR2BMP_BUFFER_TOO_SMALL with
   *file_size the size needed and out's content unspecified: call with out NULL and out_size
   0 to learn the size (which for a PNG costs a whole encoding). */
AR2BMP_API ar2bmp_status ar2bmp_write_file_memory(ar2bmp_archive *archive, int number,
                                                  ar2bmp_format format, void *out, size_t out_size,
                                                  size_t *file_size);

/* ---- Editing: new pictures into a copy of the archive ---------------------------------- */

/* The editor follows the rules of the program's --put: the new archive has the same size and
   the same records at the same offsets; 16-bit pictures and raw frames are overwritten in
   place; compressed pictures are re-encoded where they are, and container items moved
   inside their container where they do not fit; a picture equal to the stored one keeps its
   bytes. The program's manual page (--put) says each rule. */
typedef struct ar2bmp_edit ar2bmp_edit;

/* Makes an editor for archive, which must stay open while the editor is used. Close it with
   ar2bmp_edit_close. Returns AR2BMP_OK, AR2BMP_INVALID_ARGUMENT or AR2BMP_OUT_OF_MEMORY (then
   *edit is NULL). */
AR2BMP_API ar2bmp_status ar2bmp_edit_open(const ar2bmp_archive *archive, ar2bmp_edit **edit);

/* Frees the editor and all it holds. NULL is allowed and does nothing. */
AR2BMP_API void ar2bmp_edit_close(ar2bmp_edit *edit);

/* Why the editor's last failed call failed, in English (such as the reason a picture file
   cannot be read: "PNG: ..."), or "" after a call that succeeded. Valid until the next call
   on edit. */
AR2BMP_API const char *ar2bmp_edit_message(const ar2bmp_edit *edit);

/* Gives picture number a new picture from a BMP or PNG file held in memory (read now; data
   may be freed when the call returns). Returns AR2BMP_OK, AR2BMP_BAD_PICTURE_FILE (the
   message says why), AR2BMP_INVALID_ARGUMENT or AR2BMP_OUT_OF_MEMORY. Whether the picture fits
   is known only at ar2bmp_edit_put. */
AR2BMP_API ar2bmp_status ar2bmp_edit_file(ar2bmp_edit *edit, int number, const void *data,
                                          size_t size);

/* Gives picture number a new picture of 8-bit red, green, blue, alpha pixels, read as
   ar2bmp_decode_rgba writes them (row y at rgba + y * stride); copied now. Each channel keeps
   its top five bits; alpha is ignored (a value below 255 is noted as ignored transparency).
   Returns AR2BMP_OK, AR2BMP_INVALID_ARGUMENT (a null pointer, stride below 4 * width, more
   pixels than any picture of an archive) or AR2BMP_OUT_OF_MEMORY. */
AR2BMP_API ar2bmp_status ar2bmp_edit_rgba(ar2bmp_edit *edit, int number, uint32_t width,
                                          uint32_t height, const void *rgba, size_t stride);

/* Gives picture number a new palette picture: one index byte per pixel (row y at indices +
   y * stride) into palette_entries (1 to 256) colours of red, green, blue, alpha as
   ar2bmp_decode_indices writes them; copied now. For a palette picture of the archive the
   indices go in index for index, for a 15-bit colour picture as their colours. Returns what
   ar2bmp_edit_rgba does. */
AR2BMP_API ar2bmp_status ar2bmp_edit_indices(ar2bmp_edit *edit, int number, uint32_t width,
                                             uint32_t height, const void *indices, size_t stride,
                                             const void *palette, int palette_entries);

/* Forgets every new picture given so far, and the last put's results and archive. */
AR2BMP_API void ar2bmp_edit_clear(ar2bmp_edit *edit);

/* Flags of ar2bmp_edit_put. */
enum {
    /* Palette pictures: a colour the stored palette lacks takes the nearest stored entry
       (a weighted RGB distance; the result's pixels_mapped says how many pixels) instead of
       a refusal: the program's --map-colours. */
    AR2BMP_PUT_MAP_COLOURS = 1
};

/* Puts every new picture given into a copy of the archive: all or nothing. flags is 0 or
   AR2BMP_PUT_MAP_COLOURS. Returns AR2BMP_OK (ar2bmp_edit_archive gives the new archive);
   AR2BMP_NOT_PUT when any picture cannot go in (its result says why, and there is no new
   archive); AR2BMP_TOO_LARGE; AR2BMP_INVALID_ARGUMENT (a null editor, an unknown flag);
   AR2BMP_OUT_OF_MEMORY. Either way there is one result for each number given, in increasing
   number (ar2bmp_edit_results, ar2bmp_edit_result): for a dry run, put and look at them. */
AR2BMP_API ar2bmp_status ar2bmp_edit_put(ar2bmp_edit *edit, unsigned flags);

/* The last successful put's new archive: *data points at its *size bytes (the archive's
   size), owned by the editor and valid until its next put, clear or close. Returns AR2BMP_OK,
   or AR2BMP_INVALID_ARGUMENT when the last put did not succeed (then *data is NULL and *size
   0). */
AR2BMP_API ar2bmp_status ar2bmp_edit_archive(const ar2bmp_edit *edit, const unsigned char **data,
                                             size_t *size);

typedef enum ar2bmp_change {
    AR2BMP_CHANGE_UNCHANGED = 0,   /* equal to the stored picture: its bytes stay as they are */
    AR2BMP_CHANGE_OVERWRITTEN = 1, /* 16-bit picture or raw frame overwritten in place */
    AR2BMP_CHANGE_REENCODED = 2,   /* compressed picture or item re-encoded where it was */
    AR2BMP_CHANGE_MOVED = 3,       /* container item re-encoded and placed elsewhere in it */
    AR2BMP_CHANGE_MAX_ENUM = 0x7FFFFFFF
} ar2bmp_change;

/* "unchanged", "overwritten", "re-encoded" or "moved"; "unknown" for another value. */
AR2BMP_API const char *ar2bmp_change_name(ar2bmp_change change);

typedef enum ar2bmp_problem {
    AR2BMP_PROBLEM_NONE = 0,
    AR2BMP_PROBLEM_UNKNOWN_NUMBER = 1,  /* the archive has no picture of that number */
    AR2BMP_PROBLEM_REPEATED_NUMBER = 2, /* the number was given twice with different pictures */
    AR2BMP_PROBLEM_STORED_REFUSED = 3,  /* the stored picture could not be read */
    AR2BMP_PROBLEM_BAD_PICTURE = 4,     /* the new picture's fields disagree */
    AR2BMP_PROBLEM_SIZE_MISMATCH = 5,   /* width x height differ from the stored picture's */
    AR2BMP_PROBLEM_NOT_IN_PALETTE = 6,  /* the colour of pixel (x, y) is not in the palette */
    AR2BMP_PROBLEM_DOES_NOT_FIT = 7,    /* needed > available bytes */
    AR2BMP_PROBLEM_SHARED_DIFFER = 8,   /* numbers sharing the bytes were given different ones */
    AR2BMP_PROBLEM_SHARED_OVERLAP = 9,  /* the stored bytes lie inside another record */
    AR2BMP_PROBLEM_CHECK_FAILED = 10,   /* the new archive did not read back as intended */
    AR2BMP_PROBLEM_MAX_ENUM = 0x7FFFFFFF
} ar2bmp_problem;

/* A pixel whose colour the stored palette lacks. */
typedef struct ar2bmp_pixel_colour {
    uint32_t x, y;   /* from the top left */
    unsigned colour; /* 15-bit: red bits 0-4, green 5-9, blue 10-14 */
} ar2bmp_pixel_colour;

/* What putting one number does, or why it cannot: the facts of the program's line, message
   and notes for that picture. */
typedef struct ar2bmp_put_result {
    size_t size; /* set by you: sizeof(ar2bmp_put_result) */
    int number;
    ar2bmp_kind kind; /* of the stored picture (raw frame for an unknown number) */
    size_t offset;    /* of its record or container item */
    ar2bmp_change change;
    ar2bmp_problem problem;
    /* English text for the problem, to follow "picture N " (such as "needs 3012 bytes, its
       place has 2048, ..."), "" when none. */
    const char *reason;
    size_t needed;                  /* the bytes the new record or item takes */
    size_t available;               /* the bytes its place has */
    size_t palette_block;           /* compressed pictures: the new palette block's length */
    size_t pixel_block;             /* compressed pictures: the new pixel block's length */
    size_t pixels_cut;              /* pixels whose colour lost low bits (a note) */
    int transparency_ignored;       /* non-zero: the picture's transparency was dropped (a note) */
    size_t palette_entries_changed; /* stored palette entries given a new colour */
    /* The other numbers whose stored bytes are the same and which get the same picture (a
       note): shared_count of them at shared_with. */
    const int *shared_with;
    size_t shared_count;
    uint32_t stored_width, stored_height; /* size mismatch: the stored picture's */
    uint32_t new_width, new_height;       /* size mismatch: the new picture's */
    /* Not in palette: the pixels of colours the stored palette lacks and how many colours
       those are, and up to three of them with the first pixel of each (missing_count at
       missing; the first is also x, y and colour). */
    uint32_t x, y;
    unsigned colour;
    size_t pixels_not_in_palette;
    size_t colours_not_in_palette;
    const ar2bmp_pixel_colour *missing;
    size_t missing_count;
    /* AR2BMP_PUT_MAP_COLOURS: the pixels that took the nearest stored colour, and the largest
       distance between a pixel's colour and the one it took (0 to about 765). */
    size_t pixels_mapped;
    double largest_distance;
} ar2bmp_put_result;

/* The number of results of the last put (0 before any). */
AR2BMP_API size_t ar2bmp_edit_results(const ar2bmp_edit *edit);

/* Fills *result (as far as result->size reaches) with result index (0 to
   ar2bmp_edit_results - 1) of the last put. Its reason, shared_with and missing point into
   the editor, valid until its next put, clear or close. Returns AR2BMP_OK or
   AR2BMP_INVALID_ARGUMENT. */
AR2BMP_API ar2bmp_status ar2bmp_edit_result(const ar2bmp_edit *edit, size_t index,
                                            ar2bmp_put_result *result);

#ifdef __cplusplus
}
#endif

#endif /* AR2BMP_C_H */
