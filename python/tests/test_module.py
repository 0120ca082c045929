"""The module against the program: every picture's bitmap bytes, its Pillow image and its
numpy array against the bitmap the program wrote, read back by Pillow."""

import os
import subprocess
import sys

import numpy
import pytest
from PIL import Image

import ar2bmp
from conftest import archives_in, in_threads


def expected_pictures(runner, archive):
    for old in runner.written(".BMP").values():
        old.unlink()
    done = runner.run("-j", "1", archive)
    assert done.returncode == 0, done.stderr
    return runner.written(".BMP")


def test_every_picture_matches_the_programs_bitmap(runner, fixtures):
    for path in archives_in(fixtures):
        written = expected_pictures(runner, path)
        archive = ar2bmp.open(path)
        assert len(archive) > 0
        names = set()
        for index, picture in enumerate(archive):
            assert picture.number == index
            assert picture is archive[index]
            if picture.refused:
                assert picture.name not in written
                assert picture.reason
                continue
            names.add(picture.name)
            bitmap = written[picture.name].read_bytes()
            assert picture.bmp_bytes() == bitmap, picture
            if picture.width == 0 or picture.height == 0:
                assert picture.to_pil().size == (picture.width, picture.height)
                continue  # Pillow reads no bitmap without pixels
            with Image.open(written[picture.name]) as reference:
                image = picture.to_pil()
                assert image.mode == reference.mode == picture.mode
                assert image.size == reference.size == (picture.width, picture.height)
                assert image.tobytes() == reference.tobytes(), picture
                if picture.mode == "P":
                    colours = len(picture.palette)
                    assert colours == (16 if picture.bits == 4 else 256)
                    assert image.getpalette()[:3 * colours] == reference.getpalette()[:3 * colours]
                    assert [tuple(c) for c in picture.palette] == [
                        tuple(reference.getpalette()[3 * i:3 * i + 3]) for i in range(colours)]
        assert names == set(written), path


def test_numpy_arrays_hold_the_pixels(fixtures):
    archive = ar2bmp.open(fixtures / "KINDS.ARC")
    for picture in archive:
        array = picture.to_numpy()
        assert array.dtype == numpy.uint8
        if picture.bits == 24:
            assert array.shape == (picture.height, picture.width, 3)
            rgb = numpy.asarray(picture.to_pil())
            assert (array == rgb).all()
        else:
            assert array.shape == (picture.height, picture.width)
            assert (array == numpy.asarray(picture.to_pil())).all()
            assert array.max() < len(picture.palette)


def test_kinds_names_and_offsets(fixtures):
    archive = ar2bmp.open(fixtures / "KINDS.ARC")
    assert [p.kind for p in archive] == ["container", "container", "compressed", "compressed",
                                         "16-bit", "16-bit", "16-bit", "raw"]
    assert [p.name for p in archive][:3] == ["KINDS00.BMP", "KINDS01.BMP", "KINDS02.BMP"]
    assert [p.bits for p in archive] == [8, 4, 8, 4, 24, 24, 24, 24]
    # Only compressed pictures have a stream whose size and room mean something.
    assert [p.used is None for p in archive] == [p.room is None for p in archive] == \
        [False] * 4 + [True] * 4
    assert all(0 < p.used <= p.room for p in archive[:4])
    assert archive[2].offset % 2048 == 0
    assert (archive[3].width, archive[3].height) == (20, 3)  # 5 units of 2 bytes, 2 pixels each
    from_bytes = ar2bmp.open_bytes((fixtures / "KINDS.ARC").read_bytes(), name="OTHER.ARC")
    assert from_bytes[0].name == "OTHER00.BMP"
    assert from_bytes[4].bmp_bytes() == archive[4].bmp_bytes()


def test_refused_pictures_convert_to_nothing(fixtures):
    archive = ar2bmp.open(fixtures / "EDGES.AR2")
    refused = [p for p in archive if p.refused]
    assert [p.number for p in refused] == [4]
    picture = refused[0]
    assert "larger than the pixel buffer" in picture.reason
    for convert in (picture.to_pil, picture.to_numpy, picture.bmp_bytes, picture.png_bytes):
        with pytest.raises(ar2bmp.RefusedPictureError):
            convert()
    empty = archive[0]
    assert (empty.width, empty.height) == (0, 0)
    assert empty.to_pil().size == (0, 0)
    assert empty.to_numpy().shape == (0, 0, 3)
    with pytest.raises(ValueError, match="cannot have a width or height of 0") as raised:
        empty.png_bytes()
    assert not isinstance(raised.value, ar2bmp.ArchiveError)


@pytest.mark.skipif(not hasattr(os, "mkfifo"), reason="no FIFOs on this host")
def test_what_is_not_a_regular_file_is_refused_as_the_program_refuses_it(tmp_path):
    # A FIFO would wait for a writer for ever: run apart, so that a wait fails the test.
    os.mkfifo(tmp_path / "FIFO.ARC")
    (tmp_path / "DIR.ARC").mkdir()
    check = ("import ar2bmp, sys\n"
             "for name, error in (('FIFO.ARC', OSError), ('DIR.ARC', IsADirectoryError)):\n"
             "    try:\n"
             "        ar2bmp.open(name)\n"
             "    except error as e:\n"
             "        print(type(e).__name__, e.strerror, e.filename)\n")
    done = subprocess.run([sys.executable, "-c", check], cwd=tmp_path, capture_output=True,
                          text=True, timeout=120)
    assert done.stdout == ("OSError not a regular file FIFO.ARC\n"
                           "IsADirectoryError Is a directory DIR.ARC\n"), done.stderr


def test_missing_and_oversized_archives(tmp_path):
    with pytest.raises(FileNotFoundError):
        ar2bmp.open(tmp_path / "NONE.ARC")
    big = tmp_path / "BIG.ARC"
    big.write_bytes(bytes(ar2bmp.ARCHIVE_CAPACITY + 1))
    with pytest.raises(ar2bmp.ArchiveError, match="larger than 2867200 bytes"):
        ar2bmp.open(big)
    with pytest.raises(ar2bmp.ArchiveError):
        ar2bmp.open_bytes(bytes(ar2bmp.ARCHIVE_CAPACITY + 1))
    exact = tmp_path / "EXACT.ARC"
    exact.write_bytes(bytes(ar2bmp.ARCHIVE_CAPACITY))
    assert len(ar2bmp.open(exact)) == 20  # raw frames of 143,360 bytes


def test_cut_short_archives_decode_as_the_program_decodes_them(runner, fixtures, tmp_path):
    whole = (fixtures / "KINDS.ARC").read_bytes()
    for length in (0, 1, 7, 13, 30, 100, 600, 2047, 2048, 2060, 4100, 6200, 20000, 150000):
        cut = tmp_path / "CUT.ARC"
        cut.write_bytes(whole[:length])
        written = expected_pictures(runner, cut)
        archive = ar2bmp.open(cut)
        assert {p.name for p in archive if not p.refused} == set(written), length
        for picture in archive:
            if not picture.refused:
                assert picture.bmp_bytes() == written[picture.name].read_bytes(), length
                picture.to_pil().load()


def test_two_threads_decode_two_archives(fixtures):
    paths = [fixtures / "KINDS.ARC", fixtures / "LARGE.arc"] * 4
    expected = [[p.bmp_bytes() for p in ar2bmp.open(path) if not p.refused] for path in paths]
    results = [None] * len(paths)

    def work(i):
        results[i] = [p.bmp_bytes() for p in ar2bmp.open(paths[i]) if not p.refused]

    in_threads(work, len(paths))
    assert results == expected
