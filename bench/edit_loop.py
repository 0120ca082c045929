#!/usr/bin/env python3
"""The edit loop with a real editor, measured.

Every palette picture of the given archives is extracted as PNG and as BMP, saved again
unchanged (ImageMagick PNG to PNG and BMP to BMP, Pillow's RGB and RGBA saves) and edited with
ImageMagick (antialiased text saved as an indexed PNG, as RGB and as a 32-bit BMP; a rectangle
in one of the picture's own colours; text reduced to the palette's size with +dither -colors N),
then checked with `ar2bmp --put ARCHIVE --dry-run N=FILE`, without and with --map-colours. Prints
for every case how many pictures came back unchanged, how many went in, and why the others did
not: a colour not in the palette, no room ("does not fit"), anything else.

Usage: bench/edit_loop.py AR2BMP WORK ARCHIVE...   (WORK is emptied first)
"""

import concurrent.futures
import json
import os
import shutil
import subprocess
import sys

CONVERT = "/usr/bin/convert"


def text_at(width, height):
    """ImageMagick's arguments for antialiased white text near the picture's middle."""
    x = max(0, width // 4)
    y = max(8, height // 2 + 4)
    return ["-fill", "white", "-pointsize", "12", "-draw", f"text {x},{y} 'Ab'"]


def own_colour(path):
    """The colour of the picture's first pixel, as #RRGGBB."""
    out = subprocess.run([CONVERT, path, "-format", "%[hex:p{0,0}]", "info:"],
                         check=True, capture_output=True, text=True).stdout
    return "#" + out.strip()[:6]


def pillow_save(source, target, mode):
    from PIL import Image
    with Image.open(source) as image:
        image.convert(mode).save(target)


# Each case: name, and how it makes its file from the extracted PNG and BMP.
def make_file(case, png, bmp, out_base, width, height, colours):
    if case == "noop-im-png":
        out = out_base + ".PNG"
        subprocess.run([CONVERT, png, out], check=True)
    elif case == "noop-im-bmp":
        out = out_base + ".BMP"
        subprocess.run([CONVERT, bmp, out], check=True)
    elif case in ("noop-pil-rgb", "noop-pil-rgba"):
        out = out_base + ".PNG"
        pillow_save(png, out, "RGB" if case.endswith("rgb") else "RGBA")
    elif case == "text-png":
        out = out_base + ".PNG"
        subprocess.run([CONVERT, png, *text_at(width, height), out], check=True)
    elif case == "text-rgb":
        out = out_base + ".PNG"
        subprocess.run([CONVERT, png, *text_at(width, height), "PNG24:" + out], check=True)
    elif case == "text-bmp":
        out = out_base + ".BMP"
        subprocess.run([CONVERT, bmp, *text_at(width, height), out], check=True)
    elif case == "own-colour":
        out = out_base + ".PNG"
        box = f"rectangle {width // 4},{height // 4} {width // 2},{height // 2}"
        subprocess.run([CONVERT, png, "+antialias", "-fill", own_colour(png), "-draw", box, out],
                       check=True)
    elif case == "reduced":
        out = out_base + ".PNG"
        subprocess.run([CONVERT, png, *text_at(width, height), "+dither", "-colors",
                        str(colours), "PNG8:" + out], check=True)
    else:
        raise ValueError(case)
    return out


CASES = ["noop-im-png", "noop-im-bmp", "noop-pil-rgb", "noop-pil-rgba", "text-png", "text-rgb",
         "text-bmp", "own-colour", "reduced"]


def outcome(ar2bmp, archive, number, path, map_colours):
    command = [ar2bmp, "--put", archive, "--dry-run"]
    if map_colours:
        command.append("--map-colours")
    command.append(f"{number}={path}")
    run = subprocess.run(command, capture_output=True, text=True)
    if run.returncode == 0:
        return ("unchanged" if ": unchanged," in run.stdout else "in"), ""
    err = run.stderr
    if "that its palette lacks" in err:
        return "colours", err
    if "its place has" in err:
        return "fit", err
    return "other", err


def pictures_of(ar2bmp, archive, work):
    """The archive's palette pictures, extracted as PNG and BMP into work."""
    listing = subprocess.run([ar2bmp, "--list", "--json", archive], check=True,
                             capture_output=True, text=True).stdout
    for fmt in ("png", "bmp"):
        subprocess.run([ar2bmp, "-f", fmt, "-o", work, archive], check=True,
                       capture_output=True)
    rows = [json.loads(line) for line in listing.splitlines() if line.strip()]
    for row in rows:
        if row["bits"] == 24 or not row["written"]:
            continue
        stem = os.path.join(work, row["name"].rsplit(".", 1)[0])
        yield row, stem + ".PNG", stem + ".BMP"


def main():
    ar2bmp, work, archives = sys.argv[1], sys.argv[2], sys.argv[3:]
    if not os.path.exists(CONVERT):
        sys.exit(f"{CONVERT} is missing: apt-get install imagemagick")
    try:
        import PIL  # noqa: F401
        cases = CASES
    except ImportError:
        print("Pillow is missing: its saves are left out")
        cases = [c for c in CASES if "pil" not in c]
    map_option = "--map-colours" in subprocess.run([ar2bmp, "--help"], capture_output=True,
                                                   text=True).stdout
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    jobs = []
    for a, archive in enumerate(archives):
        folder = os.path.join(work, f"a{a}")
        os.makedirs(folder)
        for row, png, bmp in pictures_of(ar2bmp, archive, folder):
            colours = 256 if row["bits"] == 8 else 16
            for case in cases:
                base = os.path.join(folder, f"{case}-{row['number']}")
                jobs.append((case, archive, row, png, bmp, base, colours))

    def run(job):
        case, archive, row, png, bmp, base, colours = job
        path = make_file(case, png, bmp, base, row["width"], row["height"], colours)
        plain = outcome(ar2bmp, archive, row["number"], path, False)
        mapped = outcome(ar2bmp, archive, row["number"], path, True) if map_option else None
        return case, plain, mapped

    counts = {}
    examples = {}
    with concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count() or 2) as pool:
        for case, plain, mapped in pool.map(run, jobs):
            for label, result in (("plain", plain), ("mapped", mapped)):
                if result is None:
                    continue
                key = (case, label)
                tally = counts.setdefault(key, {})
                tally[result[0]] = tally.get(result[0], 0) + 1
                if result[0] in ("other", "colours") and key not in examples:
                    examples[key] = result[1].strip().splitlines()[0]
    pictures = len(jobs) // len(cases)
    print(f"{pictures} palette pictures of {len(archives)} archives")
    print(f"{'case':14} {'option':14} {'unchanged':>9} {'went in':>8} "
          f"{'colours':>8} {'no room':>8} {'other':>6}")
    for case in cases:
        for label in ("plain", "mapped"):
            tally = counts.get((case, label))
            if tally is None:
                continue
            went_in = tally.get("unchanged", 0) + tally.get("in", 0)
            option = "--map-colours" if label == "mapped" else "-"
            print(f"{case:14} {option:14} {tally.get('unchanged', 0):9} {went_in:8} "
                  f"{tally.get('colours', 0):8} {tally.get('fit', 0):8} "
                  f"{tally.get('other', 0):6}")
    for (case, label), text in sorted(examples.items()):
        print(f"  e.g. {case} ({label}): {text}")


if __name__ == "__main__":
    main()
