"""`ar2bmp --put` checked against an archive model of its own (archive_model.py), on random
archives of every record kind: what the program extracts equals the model's reading, unedited
pictures put back give the same archive byte for byte, and random edits put back as PNG or BMP
come out again as edited (after the cut to 15 bits) with nothing else moved.

Run with AR2BMP_PROGRAM naming the built program: python3 -m pytest tests/put
"""

import os
import random
import shutil
import subprocess
from pathlib import Path

import pytest
from PIL import Image

import archive_model as model

PROGRAM = os.environ.get("AR2BMP_PROGRAM", "")
SEEDS = range(24)

pytestmark = pytest.mark.skipif(not PROGRAM, reason="AR2BMP_PROGRAM names no program")


def run(*arguments):
    return subprocess.run([PROGRAM, *map(str, arguments)], capture_output=True)


def index_chars(number):
    if number >= 576:
        return "%X" % number
    def char(d):
        return chr(48 + d + (7 if 48 + d > 57 else 0))
    return char(number // 16) + char(number % 16)


def widen(word):
    return ((word & 0x1F) << 3, (word >> 5 & 0x1F) << 3, (word >> 10 & 0x1F) << 3)


def cut(rgb, old_word):
    r, g, b = rgb[:3]
    return (r >> 3) | (g >> 3) << 5 | (b >> 3) << 10 | (old_word & 0x8000)


def extract(archive, out, fmt):
    done = run("-o", out, "-f", fmt, archive)
    assert done.returncode == 0, done.stderr
    return {_number(p.stem[len(archive.stem):]): p
            for p in Path(out).iterdir() if p.suffix.upper() == "." + fmt.upper()}


def _number(chars):
    def value(c):
        return ord(c) - 48 - (7 if ord(c) > 57 else 0)
    return 16 * value(chars[0]) + value(chars[1])


def make_archive(tmp_path, seed):
    archive = tmp_path / ("T%d.ARC" % seed)
    archive.write_bytes(model.random_archive(seed))
    return archive


def check_file_matches(picture, path):
    """The file the program wrote shows the picture as the model reads it."""
    im = Image.open(path)
    assert im.size == (picture.width, picture.height)
    if picture.bits == 24:
        assert list(im.convert("RGB").getdata()) == [widen(w) for w in picture.pixels]
    else:
        assert im.mode == "P"
        assert list(im.getdata()) == picture.pixels
        palette = im.getpalette()[:3 * len(picture.palette)]
        assert palette == [c for w in picture.palette for c in widen(w)]


@pytest.mark.parametrize("seed", SEEDS)
def test_extraction_agrees_with_the_model(tmp_path, seed):
    archive = make_archive(tmp_path, seed)
    pictures = model.read_archive(archive.read_bytes())
    files = extract(archive, tmp_path / "png", "png")
    written = [p for p in pictures if p.width and p.height]
    assert sorted(files) == [p.number for p in written]
    for p in written:
        check_file_matches(p, files[p.number])


@pytest.mark.parametrize("fmt", ["png", "bmp"])
@pytest.mark.parametrize("seed", SEEDS)
def test_unedited_pictures_put_back_change_nothing(tmp_path, seed, fmt):
    archive = make_archive(tmp_path, seed)
    before = archive.read_bytes()
    files = extract(archive, tmp_path / "x", fmt)
    done = run("--put", archive, *sorted(files.values()))
    assert done.returncode == 0, done.stderr
    assert archive.read_bytes() == before
    assert sorted(os.listdir(tmp_path)) == sorted([archive.name, "x"])  # no temporary left


def indexed_result(picture, im):
    """The pixels and palette an indexed file of every palette entry gives: index for index in
    the stored palette's own order; else by colour where the stored palette has every colour it
    shows (a changed entry that no pixel shows changes nothing); else index for index with its
    palette taken."""
    rgb = im.getpalette()
    colours = [cut(rgb[3 * i:3 * i + 3], 0) for i in range(len(rgb) // 3)]
    stored = [c & 0x7FFF for c in picture.palette]
    indices = list(im.getdata())
    shown = [colours[i] for i in indices]
    if colours != stored and all(c in stored for c in shown):
        pixels = [old if stored[old] == c else stored.index(c)
                  for old, c in zip(picture.pixels, shown)]
        return pixels, list(picture.palette)
    palette = [c if c & 0x7FFF == new else new | (c & 0x8000)
               for c, new in zip(picture.palette, colours)]
    return indices, palette


def edit(picture, path, rng, fmt, out_dir):
    """Writes an edited copy of the extracted file; returns the expected pixels and palette."""
    im = Image.open(path)
    im.load()
    w, h = im.size
    x0, y0 = rng.randrange(w), rng.randrange(h)
    box = [(x, y) for x in range(x0, min(w, x0 + 3)) for y in range(y0, min(h, y0 + 2))]
    pixels = list(picture.pixels)
    palette = list(picture.palette)
    if picture.bits == 24:
        im = im.convert("RGB")
        colour = (rng.randrange(256), rng.randrange(256), rng.randrange(256))
        for x, y in box:
            im.putpixel((x, y), colour)
            pixels[y * w + x] = cut(colour, picture.pixels[y * w + x])
    elif rng.random() < 0.3:
        # A true-colour file: every colour is one of the stored palette's. A pixel keeps its
        # index when that index has its colour, else takes the lowest index that has it.
        index = rng.randrange(len(palette))
        colour = palette[index] & 0x7FFF
        im = im.convert("RGB")
        for x, y in box:
            im.putpixel((x, y), widen(palette[index]))
            if palette[picture.pixels[y * w + x]] & 0x7FFF != colour:
                pixels[y * w + x] = min(i for i, c in enumerate(palette) if c & 0x7FFF == colour)
    else:
        index = rng.randrange(len(palette))
        for x, y in box:
            im.putpixel((x, y), index)
        if rng.random() < 0.5:
            entry = rng.randrange(len(palette))
            colour = (rng.randrange(256), rng.randrange(256), rng.randrange(256))
            rgb = im.getpalette()[:3 * len(palette)]
            rgb[3 * entry:3 * entry + 3] = colour
            im.putpalette(rgb)
        pixels, palette = indexed_result(picture, im)
    target = out_dir / path.name
    im.save(target, "PNG" if fmt == "png" else "BMP")
    return target, pixels, palette


@pytest.mark.parametrize("fmt", ["png", "bmp"])
@pytest.mark.parametrize("seed", SEEDS)
def test_random_edits_come_back_as_edited(tmp_path, seed, fmt):
    rng = random.Random(seed * 31 + (fmt == "bmp"))
    archive = make_archive(tmp_path, seed)
    before = archive.read_bytes()
    pictures = model.read_archive(before)
    files = extract(archive, tmp_path / "x", fmt)
    edits = tmp_path / "edits"
    edits.mkdir()
    by_offset = {}
    for p in pictures:
        by_offset.setdefault((p.offset, p.kind == "16-bit" or p.kind == "raw"), []).append(p)
    expected = {}
    arguments = []
    for group in by_offset.values():
        first = group[0]
        if first.number not in files or not first.width or not first.height or \
                rng.random() < 0.5:
            continue
        target, pixels, palette = edit(first, files[first.number], rng, fmt, edits)
        for p in group:  # pictures that share stored bytes get the same picture
            expected[p.number] = (pixels, palette)
            arguments.append("%d=%s" % (p.number, target))
    if not arguments:
        pytest.skip("no picture chosen for this seed")
    out = tmp_path / "out"
    done = run("--put", archive, "-o", out, *arguments)
    assert archive.read_bytes() == before  # -o leaves the archive alone
    if done.returncode != 0:
        # A picture may not fit in its place; then nothing at all is written.
        message = done.stderr.decode(errors="replace")
        assert done.returncode == 1 and "bytes" in message, message
        assert not out.exists() or not any(out.iterdir())
        pytest.skip("a picture does not fit: " + message.strip().splitlines()[-1])
    after = (out / archive.name).read_bytes()
    assert len(after) == len(before)
    new = model.read_archive(after)
    assert [p.shape() for p in new] == [p.shape() for p in pictures]
    changed = set()
    for old, now in zip(pictures, new):
        if old.number in expected:
            pixels, palette = expected[old.number]
            assert now.pixels == pixels, "picture %d" % old.number
            assert now.palette == palette, "palette of picture %d" % old.number
            changed.update(range(*old.span))
        else:
            assert now.pixels == old.pixels and now.palette == old.palette, old.number
    outside = [i for i in range(len(before)) if before[i] != after[i] and i not in changed]
    assert outside == [], "bytes changed outside the edited records: %s" % outside[:8]


def shared_container_item(pictures):
    """A container item whose stored bytes other numbers share, or None."""
    return next((p for p in pictures if p.kind == "container" and p.width and p.height and
                 sum(q.offset == p.offset for q in pictures) > 1), None)


SHARING_SEEDS = [s for s in range(60)
                 if shared_container_item(model.read_archive(model.random_archive(s)))][:6]


@pytest.mark.parametrize("seed", SHARING_SEEDS)
def test_pictures_sharing_bytes_are_replaced_together(tmp_path, seed):
    archive = make_archive(tmp_path, seed)
    before = archive.read_bytes()
    pictures = model.read_archive(before)
    files = extract(archive, tmp_path / "x", "png")
    shared = shared_container_item(pictures)
    others = [q for q in pictures if q.offset == shared.offset and q is not shared]
    rng = random.Random(seed)
    target, pixels, palette = edit(shared, files[shared.number], rng, "png", tmp_path)

    # Put once for all: every number that shares the bytes shows the new picture.
    done = run("--put", archive, "%d=%s" % (shared.number, target))
    message = done.stderr.decode(errors="replace")
    if done.returncode == 1 and "bytes" in message:
        pytest.skip("the picture does not fit: " + message.strip().splitlines()[-1])
    assert done.returncode == 0, message
    assert all(str(q.number) in message for q in others), message
    after = model.read_archive(archive.read_bytes())
    for q in [shared] + others:
        assert (after[q.number].pixels, after[q.number].palette) == (pixels, palette)

    # Different pictures for numbers that share bytes: an error naming them, nothing written.
    archive.write_bytes(before)
    other = tmp_path / "other.png"
    Image.open(files[shared.number]).save(other)
    done = run("--put", archive, "%d=%s" % (shared.number, target),
               "%d=%s" % (others[0].number, other))
    message = done.stderr.decode(errors="replace")
    assert done.returncode == 1, message
    assert str(others[0].number) in message or index_chars(others[0].number) in message, message
    assert archive.read_bytes() == before
    assert sorted(os.listdir(tmp_path)) == sorted([archive.name, "x", target.name, other.name])
