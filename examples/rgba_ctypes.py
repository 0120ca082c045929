"""Decodes every picture of an archive to RGBA through the library's C interface, from Python
with ctypes alone (no compiler, no module to build), and compares each with the bitmap the
ar2bmp program wrote for it.

Usage: python3 rgba_ctypes.py LIBRARY ARCHIVE BITMAP_DIR
  LIBRARY     the shared library, such as /usr/local/lib/libar2bmp.so.1
  BITMAP_DIR  where `ar2bmp -o BITMAP_DIR ARCHIVE` wrote the archive's bitmaps
"""
import ctypes
import os
import struct
import sys

OK, REFUSED = 0, 4


class PictureInfo(ctypes.Structure):
    """ar2bmp_picture_info, field for field as ar2bmp_c.h declares it."""
    _fields_ = [("size", ctypes.c_size_t), ("number", ctypes.c_int), ("kind", ctypes.c_int),
                ("offset", ctypes.c_size_t), ("width", ctypes.c_uint32),
                ("height", ctypes.c_uint32), ("bits", ctypes.c_int),
                ("palette_entries", ctypes.c_int), ("refusal", ctypes.c_char_p),
                ("bmp_status", ctypes.c_int), ("png_status", ctypes.c_int),
                ("used", ctypes.c_size_t), ("room", ctypes.c_size_t)]


def load(path):
    lib = ctypes.CDLL(path)
    archive_p = ctypes.c_void_p
    lib.ar2bmp_open_file.argtypes = [ctypes.c_char_p, ctypes.POINTER(archive_p)]
    lib.ar2bmp_close.argtypes = [archive_p]
    lib.ar2bmp_count.argtypes = [archive_p]
    lib.ar2bmp_info.argtypes = [archive_p, ctypes.c_int, ctypes.POINTER(PictureInfo)]
    lib.ar2bmp_picture_name.argtypes = [archive_p, ctypes.c_int, ctypes.c_int,
                                        ctypes.c_char_p, ctypes.c_size_t]
    lib.ar2bmp_picture_name.restype = ctypes.c_size_t
    lib.ar2bmp_decode_rgba.argtypes = [archive_p, ctypes.c_int, ctypes.c_void_p,
                                       ctypes.c_size_t, ctypes.c_size_t]
    lib.ar2bmp_strerror.argtypes = [ctypes.c_int]
    lib.ar2bmp_strerror.restype = ctypes.c_char_p
    return lib


def bitmap_rgba(data):
    """A bottom-up, uncompressed 24-, 8- or 4-bit bitmap as RGBA rows, top row first."""
    pixels_at, = struct.unpack_from("<I", data, 10)
    header, width, height, _, bits = struct.unpack_from("<IiiHH", data, 14)
    table = data[14 + header:pixels_at]
    colours = [bytes((table[i + 2], table[i + 1], table[i], 255)) for i in range(0, len(table), 4)]
    row_bytes = (width * bits + 31) // 32 * 4
    rows = []
    for y in range(height):
        row = data[pixels_at + (height - 1 - y) * row_bytes:][:row_bytes]
        if bits == 24:
            out = b"".join(bytes((row[3 * x + 2], row[3 * x + 1], row[3 * x], 255))
                           for x in range(width))
        elif bits == 8:
            out = b"".join(colours[row[x]] for x in range(width))
        else:  # the left pixel in the high four bits
            out = b"".join(colours[row[x // 2] >> (4 if x % 2 == 0 else 0) & 15]
                           for x in range(width))
        rows.append(out)
    return b"".join(rows)


def main(library, archive_path, bitmap_dir):
    lib = load(library)
    archive = ctypes.c_void_p()
    status = lib.ar2bmp_open_file(archive_path.encode(), ctypes.byref(archive))
    if status != OK:
        sys.exit(f"{archive_path}: {lib.ar2bmp_strerror(status).decode()}")
    compared = 0
    try:
        for n in range(lib.ar2bmp_count(archive)):
            info = PictureInfo(size=ctypes.sizeof(PictureInfo))
            lib.ar2bmp_info(archive, n, ctypes.byref(info))
            name = ctypes.create_string_buffer(256)
            lib.ar2bmp_picture_name(archive, n, 0, name, len(name))
            rgba = ctypes.create_string_buffer(4 * info.width * info.height)
            status = lib.ar2bmp_decode_rgba(archive, n, rgba, 4 * info.width, len(rgba))
            bitmap = os.path.join(bitmap_dir, name.value.decode())
            if status == REFUSED:  # the program writes no bitmap for it either
                assert not os.path.exists(bitmap), f"{bitmap} exists for a refused picture"
                continue
            assert status == OK, f"picture {n}: {lib.ar2bmp_strerror(status).decode()}"
            with open(bitmap, "rb") as f:
                assert rgba.raw == bitmap_rgba(f.read()), f"picture {n} differs from {bitmap}"
            compared += 1
    finally:
        lib.ar2bmp_close(archive)
    print(f"{archive_path}: {compared} pictures decoded to RGBA equal the program's bitmaps")


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    main(*sys.argv[1:])
