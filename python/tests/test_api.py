"""The module as its documentation promises it: the docstring's example on every archive,
pictures of width or height 0 in every converter, pickling for process pools, threads, the
version, and types that mypy --strict checks in a user's script."""

import inspect
import os
import pickle
import re
import struct
import subprocess
import sys
from concurrent.futures import ProcessPoolExecutor

import numpy
import pytest

import ar2bmp
from conftest import archives_in, in_threads


def sixteen_bit_record(width, height):
    # 0x10 0x00, width and height at bytes 16-19, then width * height 15-bit colours.
    colours = bytes(range(256)) * (2 * width * height // 256 + 1)
    record = b"\x10\x00" + bytes(14) + struct.pack("<HH", width, height)
    record += colours[:2 * width * height]
    return record + bytes(-len(record) % 2048)


def test_the_docstrings_example_works_on_every_archive(fixtures, tmp_path, monkeypatch):
    example = re.search(r"\n((?:    .*\n|\n)+)", ar2bmp.__doc__).group(1)
    code = "\n".join(line[4:] for line in example.splitlines())
    assert "ar2bmp.open(" in code
    monkeypatch.chdir(tmp_path)
    for path in archives_in(fixtures):
        exec(code.replace('"TITLE.ARC"', repr(str(path))), {})
    assert {p.name for p in tmp_path.iterdir() if p.suffix == ".png"}


@pytest.mark.parametrize("width,height", [(0, 0), (0, 5), (6, 0)])
def test_empty_pictures_in_every_converter(width, height):
    archive = ar2bmp.open_bytes(sixteen_bit_record(width, height) + sixteen_bit_record(2, 1))
    empty = archive[0]
    assert (empty.width, empty.height) == (width, height) and not empty.refused
    assert empty.to_pil().size == (width, height)
    assert empty.to_numpy().shape == (height, width, 3)
    assert empty.raw_bytes() == b""
    bitmap = empty.bmp_bytes()
    assert bitmap[:2] == b"BM" and struct.unpack("<ii", bitmap[18:26]) == (width, height)
    with pytest.raises(ValueError, match="cannot have a width or height of 0") as raised:
        empty.png_bytes()
    assert not isinstance(raised.value, ar2bmp.ArchiveError)
    assert archive[1].png_bytes().startswith(b"\x89PNG")


def test_docstrings_name_what_is_raised():
    for function in (ar2bmp.open, ar2bmp.open_bytes, ar2bmp.Picture.to_pil,
                     ar2bmp.Picture.to_numpy, ar2bmp.Picture.bmp_bytes,
                     ar2bmp.Picture.raw_bytes):
        assert "Raises" in function.__doc__ and "Error" in function.__doc__, function
    assert "ValueError" in ar2bmp.Picture.png_bytes.__doc__
    for attribute in ("number", "name", "kind", "offset", "width", "height", "bits",
                      "reason"):
        assert inspect.getdoc(getattr(ar2bmp.Picture, attribute)), attribute
    for attribute in ("refused", "mode", "palette"):
        assert getattr(ar2bmp.Picture, attribute).__doc__, attribute
    assert inspect.getdoc(ar2bmp.Archive.path) and inspect.getdoc(ar2bmp.Archive.name)


def converted(picture):
    if picture.refused:
        return picture.reason
    png = picture.png_bytes() if picture.width and picture.height else None
    return picture.name, picture.bmp_bytes(), png, picture.to_pil().tobytes()


def test_pictures_and_archives_pickle(fixtures):
    for path in archives_in(fixtures):
        archive = ar2bmp.open(path)
        back = pickle.loads(pickle.dumps(archive))
        assert (back.path, back.name, len(back)) == (archive.path, archive.name, len(archive))
        assert [converted(p) for p in back] == [converted(p) for p in archive]
        for picture in archive:
            alone = pickle.loads(pickle.dumps(picture))
            assert repr(alone) == repr(picture) and alone.palette == picture.palette
            assert converted(alone) == converted(picture)


def convert_all(picture):
    return converted(picture)


def test_a_process_pool_converts_pictures(fixtures):
    pictures = list(ar2bmp.open(fixtures / "KINDS.ARC")) + list(ar2bmp.open(fixtures / "EDGES.AR2"))
    with ProcessPoolExecutor(2) as pool:
        assert list(pool.map(convert_all, pictures)) == [converted(p) for p in pictures]


def test_a_detached_picture_is_checked(fixtures):
    picture = ar2bmp.open(fixtures / "KINDS.ARC")[4]
    make, (name, fields, pixels, palette) = picture.__reduce__()
    for wrong in (pixels[:-1], pixels + b"\x00"):
        with pytest.raises(ValueError):
            make(name, fields, wrong, palette)
    with pytest.raises(ValueError):
        make(name, fields[:5] + (7,) + fields[6:], pixels, palette)
    with pytest.raises(ValueError):
        make(name, fields[:8] + ("no such refusal",), b"", b"")


def test_many_threads_convert_every_picture_as_one_does(fixtures):
    paths = [p for p in archives_in(fixtures)] * 6
    expected = [[converted(p) for p in ar2bmp.open(path)] for path in paths]
    results = [None] * len(paths)
    shared = ar2bmp.open(fixtures / "LARGE.arc", )
    lazy = ar2bmp.Archive(shared.data, "LARGE.arc", lazy=True)
    shared_results = []

    def work(i):
        results[i] = [converted(p) for p in ar2bmp.open(paths[i])]
        shared_results.append([converted(p) for p in lazy])

    in_threads(work, len(paths))
    assert results == expected
    assert shared_results == [[converted(p) for p in shared]] * len(paths)


def test_the_version_is_the_programs(program):
    done = subprocess.run([str(program), "--version"], capture_output=True, text=True)
    assert done.stdout == f"ar2bmp {ar2bmp.__version__}\n"


USER_SCRIPT = """
import ar2bmp
import numpy
import numpy.typing

archive: ar2bmp.Archive = ar2bmp.open("TITLE.ARC")
first: ar2bmp.Picture = archive[0]
size: int = first.width * first.height + len(archive)
name: str = first.name + ar2bmp.__version__
image = first.to_pil()
image.save("first.png")
array: numpy.typing.NDArray[numpy.uint8] = first.to_numpy()
data: bytes = first.bmp_bytes() + first.png_bytes() + ar2bmp.open_bytes(b"").data
colours: list[tuple[int, int, int]] = first.palette
reason: str | None = first.reason
pictures: list[ar2bmp.Picture] = archive[1:3]
used: int | None = first.used
archive.replace(0, first.to_numpy())
archive.replace(0, first.to_pil())
with open("TITLE.ARC", "rb") as file:
    ar2bmp.open(file)
ar2bmp.open(bytearray(b"ar0"))
ar2bmp.register_pillow()
"""


def test_mypy_strict_knows_the_types(tmp_path):
    script = tmp_path / "user.py"
    script.write_text(USER_SCRIPT)
    mypy = [sys.executable, "-m", "mypy", "--strict", "--no-incremental",
            "--cache-dir", str(tmp_path / "cache")]
    done = subprocess.run(mypy + [str(script)], capture_output=True, text=True,
                          cwd=tmp_path)
    assert done.returncode == 0, done.stdout + done.stderr
    # A wrong use is found: the module's types are known, not Any.
    for wrong in ("archive[0].width", "list(archive)[0].width", "next(reversed(archive)).width"):
        script.write_text(USER_SCRIPT + f"wrong: str = {wrong}\n")
        done = subprocess.run(mypy + [str(script)], capture_output=True, text=True,
                              cwd=tmp_path)
        assert done.returncode == 1 and 'has type "int"' in done.stdout, wrong + done.stdout
    # What open() and replace() take is typed: neither a number nor a text passes.
    for wrong in ("ar2bmp.open(12345)", 'archive.replace(0, "str")',
                  "ar2bmp.open_bytes(3.5)"):
        script.write_text(USER_SCRIPT + f"{wrong}\n")
        done = subprocess.run(mypy + [str(script)], capture_output=True, text=True,
                              cwd=tmp_path)
        assert done.returncode == 1 and "incompatible type" in done.stdout, wrong + done.stdout


def test_the_capacity_is_the_librarys():
    assert ar2bmp.ARCHIVE_CAPACITY == 2867200
    assert os.fspath(ar2bmp.__file__)
    assert numpy.frombuffer(b"", dtype=numpy.uint8).size == 0
