"""The Pillow plugin: archives open through PIL.Image.open as multi-frame images; other files
still open as what they are."""

import io

import pytest
from PIL import Image, ImageSequence

import ar2bmp
import ar2bmp.pillow  # noqa: F401  (registers the plugin)
from conftest import archives_in


def test_frames_are_the_modules_writable_pictures(fixtures):
    for path in archives_in(fixtures):
        pictures = [p for p in ar2bmp.open(path) if not p.refused and p.width and p.height]
        with Image.open(path) as image:
            assert image.format == "AR2BMP"
            assert image.n_frames == len(pictures)
            seen = 0
            # The iterator moves one image from frame to frame: look at each as it comes.
            for frame, picture in zip(ImageSequence.Iterator(image), pictures):
                seen += 1
                expected = picture.to_pil()
                assert frame.mode == expected.mode
                assert frame.size == expected.size
                assert frame.tobytes() == expected.tobytes()
                if frame.mode == "P":
                    colours = 3 * len(picture.palette)
                    assert frame.getpalette()[:colours] == expected.getpalette()[:colours]
            assert seen == len(pictures)


def test_seek_and_save(fixtures, tmp_path):
    with Image.open(fixtures / "KINDS.ARC") as image:
        image.seek(3)
        assert image.tell() == 3
        assert image.info["name"] == "KINDS03.BMP"
        image.convert("RGB").save(tmp_path / "x.png")
        with pytest.raises(EOFError):
            image.seek(image.n_frames)
    with Image.open(tmp_path / "x.png") as back:
        assert back.size == (20, 3)


def test_any_letter_case_and_unnamed_data(fixtures, tmp_path):
    lower = tmp_path / "kinds.arc"
    lower.write_bytes((fixtures / "KINDS.ARC").read_bytes())
    with Image.open(lower) as image:
        assert image.format == "AR2BMP"
    with Image.open(io.BytesIO((fixtures / "KINDS.ARC").read_bytes())) as image:
        assert image.format == "AR2BMP"  # starts with "ar0"


def test_other_files_fall_through(tmp_path, fixtures):
    png = tmp_path / "x.png"
    Image.new("RGB", (3, 2), (1, 2, 3)).save(png)
    with Image.open(png) as image:
        assert image.format == "PNG"
    text = tmp_path / "notes.txt"
    text.write_bytes(b"no picture here, and no archive either")
    with pytest.raises(Image.UnidentifiedImageError):
        Image.open(text)
    with pytest.raises(Image.UnidentifiedImageError):
        Image.open(io.BytesIO(b"\x00\x01plain bytes"))


def test_register_pillow_is_idempotent():
    ar2bmp.register_pillow()
    ar2bmp.register_pillow()
    assert "AR2BMP" in Image.OPEN
