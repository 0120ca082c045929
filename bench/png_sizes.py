#!/usr/bin/python3
"""Compares every PNG the program writes with Pillow's default save of the same bitmap:
png_sizes.py PROGRAM ARCHIVE...

Runs PROGRAM once for bitmaps and once with -f png into a scratch directory, then for each
picture saves the bitmap with Pillow (Image.open(bmp).save(png), the default settings) and
prints, per kind (RGB, 256 colours, 16 colours), the pictures, the PNG bytes of both, their
ratio, and how many of ours are larger than Pillow's, with the largest ratio.
"""

import io
import subprocess
import sys
import tempfile
from pathlib import Path

from PIL import Image

KINDS = {24: "RGB", 8: "256 colours", 4: "16 colours"}


def main():
    if len(sys.argv) < 3:
        sys.exit("usage: png_sizes.py PROGRAM ARCHIVE...")
    program, archives = sys.argv[1], sys.argv[2:]
    with tempfile.TemporaryDirectory() as scratch:
        bmp_dir, png_dir = Path(scratch, "bmp"), Path(scratch, "png")
        subprocess.run([program, "-o", str(bmp_dir), *archives], check=True,
                       stdout=subprocess.DEVNULL)
        subprocess.run([program, "-f", "png", "-o", str(png_dir), *archives], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        totals = {bits: [0, 0, 0, 0, 0.0] for bits in KINDS}  # count, ours, pillow, larger, worst
        for bmp in sorted(bmp_dir.glob("*.BMP")):
            png = png_dir / (bmp.stem + ".PNG")
            if not png.exists():
                continue
            bits = int.from_bytes(bmp.read_bytes()[28:30], "little")
            saved = io.BytesIO()
            with Image.open(bmp) as img:
                img.save(saved, "PNG")
            ours, theirs = png.stat().st_size, len(saved.getvalue())
            t = totals[bits]
            t[0] += 1
            t[1] += ours
            t[2] += theirs
            t[3] += ours > theirs
            t[4] = max(t[4], ours / theirs)
    all_ours = sum(t[1] for t in totals.values())
    all_theirs = sum(t[2] for t in totals.values())
    for bits, (count, ours, theirs, over, worst) in totals.items():
        if count:
            print("%-12s %5d pictures  ours %11d  Pillow %11d  %.3f  larger %d  worst %.3f"
                  % (KINDS[bits], count, ours, theirs, ours / theirs, over, worst))
    if all_theirs:
        print("%-12s %5s           ours %11d  Pillow %11d  %.3f"
              % ("all", "", all_ours, all_theirs, all_ours / all_theirs))


if __name__ == "__main__":
    main()
