#!/usr/bin/env python3
"""The edit loop with a real editor: every picture of the fixture archives, extracted by the
program, saved again unchanged by ImageMagick (PNG to PNG, BMP to BMP) and by Pillow (RGB and
RGBA saves), must go back unchanged, the archive byte for byte; an ImageMagick edit with an
antialiased shape (its edges blend into colours the palette lacks, as text's do; a shape needs
no font, which ImageMagick installed without its recommended packages lacks) saved as RGB is
refused without --map-colours, naming the remedy, and goes in with it, every pixel outside the
shape as it was. Skipped (status 77, with the reason) where
ImageMagick is missing; the Pillow saves are left out, with the reason, where Pillow is.

Usage: edit_loop_test.py AR2BMP MAKE_FIXTURES WORK
"""

import json
import os
import shutil
import subprocess
import sys

CONVERT = "/usr/bin/convert"  # Debian's ImageMagick: another convert may come first on PATH
SKIP = 77
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL:", what)


def pillow_python():
    """An interpreter that has Pillow (this one, or Debian's), or None."""
    for python in (sys.executable, "/usr/bin/python3"):
        if os.path.exists(python) and subprocess.run(
                [python, "-c", "import PIL"], capture_output=True).returncode == 0:
            return python
    return None


def pillow_saves(python, pairs):
    """Saves each (source, target, mode) through Pillow's convert(mode)."""
    script = ("import sys\nfrom PIL import Image\n"
              "for s, t, m in zip(*[iter(sys.argv[1:])] * 3):\n"
              "    Image.open(s).convert(m).save(t)\n")
    subprocess.run([python, "-c", script, *[x for p in pairs for x in p]], check=True)


def run(ar2bmp, *arguments):
    return subprocess.run([ar2bmp, *arguments], capture_output=True, text=True,
                          stdin=subprocess.DEVNULL)


def no_op_saves(ar2bmp, archive, work, python):
    """Every picture saved unchanged four ways; each form put back together must leave the
    archive as it was, every picture reported unchanged."""
    listing = run(ar2bmp, "--list", "--json", archive).stdout
    pictures = [json.loads(line) for line in listing.splitlines() if line.strip()]
    pictures = [p for p in pictures if p["written"] and p["width"] > 0 and p["height"] > 0]
    extracted = os.path.join(work, "extracted")
    for fmt in ("png", "bmp"):
        subprocess.run([ar2bmp, "-f", fmt, "-o", extracted, archive], check=True,
                       capture_output=True)
    forms = {"ImageMagick PNG": [], "ImageMagick BMP": []}
    if python:
        forms["Pillow RGB"] = []
        forms["Pillow RGBA"] = []
    pil_pairs = []
    for p in pictures:
        stem = p["name"].rsplit(".", 1)[0]
        png = os.path.join(extracted, stem + ".PNG")
        bmp = os.path.join(extracted, stem + ".BMP")
        for form in forms:
            out = os.path.join(work, form.replace(" ", "-"))
            os.makedirs(out, exist_ok=True)
            target = os.path.join(out, stem + (".BMP" if form.endswith("BMP") else ".PNG"))
            if form == "ImageMagick PNG":
                subprocess.run([CONVERT, png, target], check=True)
            elif form == "ImageMagick BMP":
                subprocess.run([CONVERT, bmp, target], check=True)
            else:
                pil_pairs.append((png, target, form.split()[1]))
            forms[form].append((p["number"], target))
    if pil_pairs:
        pillow_saves(python, pil_pairs)
    name = os.path.basename(archive)
    for form, files in forms.items():
        if not files:
            continue
        out = os.path.join(work, "new-" + form.replace(" ", "-"))
        done = run(ar2bmp, "--put", archive, "-o", out, *[f"{n}={f}" for n, f in files])
        check(done.returncode == 0, f"{name}, {form}: --put failed: {done.stderr.strip()}")
        if done.returncode != 0:
            continue
        lines = done.stdout.splitlines()
        check(len(lines) == len(files) and all(": unchanged," in line for line in lines),
              f"{name}, {form}: not every picture unchanged:\n" + done.stdout)
        with open(archive, "rb") as a, open(os.path.join(out, name), "rb") as b:
            check(a.read() == b.read(), f"{name}, {form}: the new archive differs")
    return len(pictures), list(forms)


def mapped_edit(ar2bmp, sample, work, python):
    """An antialiased white circle on the sample's 256-colour picture 2 (18 x 9, with room to
    spare), saved as RGB."""
    extracted = os.path.join(work, "extracted")
    subprocess.run([ar2bmp, "-f", "png", "-o", extracted, sample], check=True,
                   capture_output=True)
    source = os.path.join(extracted, "SAMPLE02.PNG")
    edited = os.path.join(work, "edited.png")
    # A circle at the left: the right third must come back as it was.
    subprocess.run([CONVERT, source, "-fill", "white", "-draw", "circle 4,4 7,4",
                    "PNG24:" + edited], check=True)
    refused = run(ar2bmp, "--put", sample, "--dry-run", "2=" + edited)
    check(refused.returncode == 1 and "that its palette lacks: #" in refused.stderr and
          "--map-colours" in refused.stderr,
          "the edit without --map-colours: " + refused.stderr.strip())
    out = os.path.join(work, "mapped")
    done = run(ar2bmp, "--put", sample, "--map-colours", "-o", out, "2=" + edited)
    check(done.returncode == 0 and "took the nearest palette colour" in done.stderr,
          "the edit with --map-colours: " + done.stderr.strip())
    if done.returncode != 0 or not python:
        return
    back = os.path.join(work, "back")
    subprocess.run([ar2bmp, "-f", "png", "-o", back, os.path.join(out, "SAMPLE.ARC")],
                   check=True, capture_output=True)
    script = ("import sys\nfrom PIL import Image\n"
              "a, b = (Image.open(p).convert('RGB') for p in sys.argv[1:3])\n"
              "w, h = a.size\n"
              "same = all(a.getpixel((x, y)) == b.getpixel((x, y))"
              " for y in range(h) for x in range(2 * w // 3, w))\n"
              "sys.exit(0 if same else 1)\n")
    kept = subprocess.run([python, "-c", script, source, os.path.join(back, "SAMPLE02.PNG")])
    check(kept.returncode == 0, "the mapped edit changed pixels outside the circle")


def main():
    ar2bmp, make_fixtures, work = sys.argv[1:4]
    if not os.path.exists(CONVERT):
        print(f"skipped: ImageMagick is not installed ({CONVERT} is missing; "
              "scripts/install-deps installs it)")
        return SKIP
    python = pillow_python()
    if not python:
        print("Pillow is missing: its RGB and RGBA saves are left out")
    shutil.rmtree(work, ignore_errors=True)
    fixtures = os.path.join(work, "fixtures")
    os.makedirs(fixtures)
    subprocess.run([make_fixtures, fixtures + os.sep], check=True)
    archives = sorted(os.path.join(fixtures, n) for n in os.listdir(fixtures))
    for archive in archives:
        folder = os.path.join(work, os.path.basename(archive))
        count, forms = no_op_saves(ar2bmp, archive, folder, python)
        print(f"{os.path.basename(archive)}: {count} pictures saved unchanged by "
              + ", ".join(forms))
    mapped_edit(ar2bmp, os.path.join(fixtures, "SAMPLE.ARC"), os.path.join(work, "edit"),
                python)
    print(f"{len(failures)} failed" if failures else "every save came back unchanged")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
