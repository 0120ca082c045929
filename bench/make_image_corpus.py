#!/usr/bin/python3
"""Writes archives of pictures made from image files that nobody drew for this tool (icons,
screenshots, plots and photographs that Debian packages install, and Pillow's own
generators), for the PNG size comparison: make_image_corpus.py DIRECTORY [IMAGE...].

Each image, scaled to fit 640 x 480, becomes a 16-bit picture (RGB); a 320 x 224 cut of it a
raw frame; the image quantised by Pillow to 256 and to 16 colours two compressed pictures
with stored blocks. Records start on 2048-byte boundaries; archives stay under 2,867,200
bytes.
"""

import glob
import struct
import sys
from pathlib import Path

from PIL import Image

SECTOR = 2048
ARCHIVE_LIMIT = 2867200
DEFAULT_IMAGES = [
    "/usr/share/icons/Adwaita/512x512/*/*.png",
    "/usr/share/help/C/*/figures/*.png",
    "/usr/share/help/de/*/figures/*.png",
    "/usr/share/doc/*/*.jpg",
    "/usr/share/doc/*/html/images/*.png",
    "/usr/share/doc/*/*/doc_img/*.png",
    "/usr/share/pixmaps/*.png",
]


def colour15(r, g, b):
    return (r >> 3) | (g >> 3) << 5 | (b >> 3) << 10


def rgb_bytes(img):
    """The image's pixels as little-endian 15-bit colours."""
    data = img.convert("RGB").tobytes()
    words = [colour15(data[i], data[i + 1], data[i + 2]) for i in range(0, len(data), 3)]
    # Bit 15 is not part of the colour: set on the first pixel, it keeps a raw frame from
    # starting like another record.
    words[0] |= 0x8000
    return struct.pack("<%dH" % len(words), *words)


def on_background(img):
    if img.mode in ("RGBA", "LA", "P"):
        img = img.convert("RGBA")
        back = Image.new("RGBA", img.size, (200, 200, 210, 255))
        back.alpha_composite(img)
        return back.convert("RGB")
    return img.convert("RGB")


def fit(img, width, height):
    img = img.copy()
    img.thumbnail((width, height))
    return img


def sixteen_bit_record(img):
    return b"\x10\x00" + b"\xEE" * 14 + struct.pack("<HH", *img.size) + rgb_bytes(img)


def raw_frame(img):
    frame = Image.new("RGB", (320, 224), (0, 0, 0))
    frame.paste(fit(img, 320, 224), (0, 0))
    return rgb_bytes(frame)


def stored_block(content, units, rows):
    header = struct.pack("<I", 12 + len(content))[:3] + b"\xA1" * 5 + struct.pack("<HH", units, rows)
    block = header + content
    return block + b"\0" * (-len(block) % 4)


def compressed_picture(img, colours):
    """A stand-alone compressed picture of the image quantised to 256 or 16 colours."""
    width = img.size[0] - img.size[0] % (4 if colours == 16 else 2)
    img = img.crop((0, 0, width, img.size[1])).quantize(colours)
    palette = img.getpalette()[: 3 * colours] + [0] * (3 * (256 - colours))
    indices = list(img.tobytes())
    # A stored block's first content byte may not be the compressed marker 0x43: entries
    # are swapped until neither block starts with it.
    for swap in range(colours):
        order = list(range(colours))
        order[0], order[swap] = order[swap], order[0]
        words = [colour15(*palette[3 * order[i] : 3 * order[i] + 3]) for i in range(colours)]
        words += [0] * (256 - colours)
        remap = {order[i]: i for i in range(colours)}
        mapped = [remap[v] for v in indices]
        if colours == 16:
            pixels = bytes(mapped[i] | mapped[i + 1] << 4 for i in range(0, len(mapped), 2))
        else:
            pixels = bytes(mapped)
        palette_block = struct.pack("<256H", *words)
        if palette_block[0] != 0x43 and pixels[0] != 0x43:
            break
    units = len(pixels) // img.size[1] // 2
    head = bytes([0x90, 0x00, 0xEE, 0xEE, 8 if colours == 16 else 0, 0xEE, 0xEE, 0xEE])
    return head + stored_block(palette_block, 0, 0) + stored_block(pixels, units, img.size[1])


def generated_images():
    """Pictures of Pillow's generators: a fractal, and gradients under noise."""
    yield Image.effect_mandelbrot((640, 480), (-2.0, -1.2, 1.0, 1.2), 100).convert("RGB")
    gradient = Image.linear_gradient("L").resize((640, 480))
    noise = Image.effect_noise((640, 480), 24)
    radial = Image.radial_gradient("L").resize((640, 480))
    yield Image.merge("RGB", (gradient, Image.blend(radial, noise, 0.3), radial))


def images(paths):
    for path in paths:
        try:
            with Image.open(path) as img:
                img.load()
                yield on_background(img)
        except OSError:
            pass
    yield from generated_images()


def main():
    if len(sys.argv) < 2:
        sys.exit("usage: make_image_corpus.py DIRECTORY [IMAGE...]")
    out = Path(sys.argv[1])
    out.mkdir(parents=True, exist_ok=True)
    paths = sys.argv[2:] or sorted(p for g in DEFAULT_IMAGES for p in glob.glob(g))
    archive, count = b"", 0
    for img in images(paths):
        big = fit(img, 640, 480)
        small = fit(img, 320, 240)
        for record in (sixteen_bit_record(big), raw_frame(img),
                       compressed_picture(big, 256), compressed_picture(small, 16)):
            record += b"\0" * (-len(record) % SECTOR)
            if len(archive) + len(record) > ARCHIVE_LIMIT:
                (out / ("IMG%03d.ARC" % count)).write_bytes(archive)
                archive, count = b"", count + 1
            archive += record
    if archive:
        (out / ("IMG%03d.ARC" % count)).write_bytes(archive)
        count += 1
    print("%d archives from %d images in %s" % (count, len(paths) + 2, out))


if __name__ == "__main__":
    main()
