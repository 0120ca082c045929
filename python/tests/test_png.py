"""The program's PNG output read back by Pillow: pixel for pixel and colour for colour the
bitmap of the same picture, with the colour type and bit depth the format asks for."""

import struct
import zlib

from PIL import Image

from conftest import archives_in


def png_header(data):
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    chunks = []
    at = 8
    while at < len(data):
        (length,) = struct.unpack(">I", data[at:at + 4])
        kind = data[at + 4:at + 8]
        body = data[at + 8:at + 8 + length]
        (crc,) = struct.unpack(">I", data[at + 8 + length:at + 12 + length])
        assert crc == zlib.crc32(kind + body), kind
        chunks.append((kind, body))
        at += 12 + length
    assert chunks[0][0] == b"IHDR" and chunks[-1] == (b"IEND", b"")
    width, height, depth, colour_type = struct.unpack(">IIBB", chunks[0][1][:10])
    return width, height, depth, colour_type, dict(chunks)


def test_pngs_equal_the_bitmaps(runner, fixtures):
    for path in archives_in(fixtures):
        for old in list(runner.written(".BMP").values()) + list(runner.written(".PNG").values()):
            old.unlink()
        assert runner.run("-j", "1", path).returncode == 0
        done = runner.run("-f", "png", path)
        assert done.returncode == 0, done.stderr
        bitmaps = runner.written(".BMP")
        pngs = runner.written(".PNG")
        for name, bitmap in bitmaps.items():
            png = name[:-4] + ".PNG"
            # BITMAPINFOHEADER: width and height at offsets 18 and 22.
            if 0 in struct.unpack("<ii", bitmap.read_bytes()[18:26]):
                assert png not in pngs
                assert b"cannot have a width or height of 0" in done.stderr
                continue
            with Image.open(bitmap) as reference:
                width, height, depth, colour_type, chunks = png_header(pngs[png].read_bytes())
                assert (width, height) == reference.size
                with Image.open(pngs[png]) as decoded:
                    assert decoded.mode == reference.mode
                    assert decoded.tobytes() == reference.tobytes(), png
                    if reference.mode == "P":
                        colours = len(chunks[b"PLTE"]) // 3
                        assert colour_type == 3
                        assert (colours, depth) in ((256, 8), (16, 4))
                        assert decoded.getpalette()[:3 * colours] == \
                            reference.getpalette()[:3 * colours]
                    else:
                        assert (colour_type, depth) == (2, 8)
        assert set(pngs) <= {n[:-4] + ".PNG" for n in bitmaps}
