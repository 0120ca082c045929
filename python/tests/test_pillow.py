"""The Pillow plugin: archives open through PIL.Image.open as multi-frame images; other files
still open as what they are."""

import io
import subprocess
import sys

import pytest
from PIL import Image, ImageSequence

import ar2bmp
import ar2bmp.pillow  # noqa: F401  (registers the plugin)
from conftest import archives_in


def test_frame_n_is_picture_n(fixtures):
    for path in archives_in(fixtures):
        pictures = list(ar2bmp.open(path))
        with Image.open(path) as image:
            assert image.format == "AR2BMP"
            assert image.n_frames == len(pictures)
            # It opens at the first picture with pixels.
            first = next(p for p in pictures if not p.refused and p.width and p.height)
            assert image.tell() == first.number
            seen = 0
            # The iterator moves one image from frame to frame: look at each as it comes.
            for frame, picture in zip(ImageSequence.Iterator(image), pictures):
                seen += 1
                assert frame.info["number"] == picture.number == frame.tell()
                assert frame.size == (picture.width, picture.height)
                if picture.refused:
                    with pytest.raises(OSError, match=picture.reason):
                        frame.load()
                    continue
                expected = picture.to_pil()
                assert frame.mode == expected.mode
                assert frame.tobytes() == expected.tobytes()
                if frame.mode == "P":
                    colours = 3 * len(picture.palette)
                    assert frame.getpalette()[:colours] == expected.getpalette()[:colours]
            assert seen == len(pictures)


def test_empty_pictures_are_frames_of_their_own(fixtures):
    # EDGES.AR2: pictures 0 to 2 are empty, 3 is 1 x 1, 4 is refused.
    with Image.open(fixtures / "EDGES.AR2") as image:
        assert (image.n_frames, image.tell(), image.size) == (5, 3, (1, 1))
        image.seek(1)
        assert (image.info["number"], image.size, image.tobytes()) == (1, (4, 0), b"")


def test_saving_to_the_format_says_how_to_put_pictures_back(fixtures, tmp_path):
    archive = tmp_path / "KINDS.ARC"
    archive.write_bytes((fixtures / "KINDS.ARC").read_bytes())
    for save in (lambda: Image.new("RGB", (2, 2)).save(archive),
                 lambda: Image.new("P", (2, 2)).save(tmp_path / "new.arc", save_all=True),
                 lambda: Image.new("RGB", (2, 2)).save(io.BytesIO(), format="AR2BMP")):
        with pytest.raises(KeyError) as raised:
            save()
        assert "ar2bmp.open(path); archive.replace(number, image)" in str(raised.value)
    assert archive.read_bytes() == (fixtures / "KINDS.ARC").read_bytes()
    assert not (tmp_path / "new.arc").exists()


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


@pytest.fixture
def mode_is_a_property(monkeypatch):
    """Pillow 10.1 and later, for the image mode: Image.mode is a read-only property over
    Image._mode. Pillow's own modules may still set it here, as Pillow 9.4's code does."""
    if isinstance(getattr(Image.Image, "mode", None), property):
        return  # the real thing

    def get(self):
        return self.__dict__.get("_mode", "")

    def set(self, value):
        if not sys._getframe(1).f_globals.get("__name__", "").startswith("PIL."):
            raise AttributeError("property 'mode' of 'Image' object has no setter")
        self.__dict__["_mode"] = value

    monkeypatch.setattr(Image.Image, "mode", property(get, set), raising=False)


def test_frames_on_a_pillow_whose_mode_is_a_property(fixtures, mode_is_a_property):
    with pytest.raises(AttributeError):
        Image.new("RGB", (1, 1)).mode = "L"
    pictures = [p for p in ar2bmp.open(fixtures / "KINDS.ARC") if p.width and p.height]
    with Image.open(fixtures / "KINDS.ARC") as image:
        assert image.mode == pictures[0].mode == "P"
        for frame, picture in enumerate(pictures):
            image.seek(frame)
            assert (image.mode, image.size) == (picture.mode, (picture.width, picture.height))
            assert image.tobytes() == picture.to_pil().tobytes()
        assert image.convert("RGB").mode == "RGB"


IMPORT_ORDERS = [
    "import ar2bmp.pillow\nfrom PIL import Image",
    "import ar2bmp\nar2bmp.register_pillow()\nfrom PIL import Image",
    "from PIL import Image, PngImagePlugin, TgaImagePlugin\nimport ar2bmp.pillow",
    "from PIL import Image\nImage.init()\nimport ar2bmp.pillow\nar2bmp.register_pillow()",
]

CHECKS = """
import io
import subprocess
import sys
assert Image.ID[-1] == "AR2BMP" and Image.ID.count("AR2BMP") == 1, Image.ID
tga = io.BytesIO()
Image.new("RGB", (8, 1), (9, 8, 7)).save(tga, "TGA", id_section=b"0123456789abcdef")
assert tga.getvalue()[:2] == b"\\x10\\x00"  # as a 16-bit picture record starts
tga.seek(0)
with Image.open(tga) as image:
    assert (image.format, image.size) == ("TGA", (8, 1)), image.format
png = io.BytesIO()
Image.new("P", (3, 2)).save(png, "PNG")
png.seek(0)
assert Image.open(png).format == "PNG"
"""


@pytest.mark.parametrize("order", IMPORT_ORDERS)
def test_pillows_own_formats_come_first_whatever_the_import_order(order):
    done = subprocess.run([sys.executable, "-c", order + CHECKS], capture_output=True,
                          text=True)
    assert done.returncode == 0, done.stderr


class CountingFile(io.BytesIO):
    def __init__(self, data, name):
        super().__init__(data)
        self.name = name
        self.taken = 0

    def read(self, size=-1):
        chunk = super().read(size)
        self.taken += len(chunk)
        return chunk


def bytes_taken_to_reject(data, name):
    f = CountingFile(data, name)
    with pytest.raises(Image.UnidentifiedImageError):
        Image.open(f)
    return f.taken


def test_other_files_are_checked_with_a_few_bytes_only(fixtures, monkeypatch):
    notes = b"no picture, no archive; " * 100000
    # A name, or data without one that starts like a 16-bit picture record.
    cases = [(notes, "notes.txt"), (b"\x10\x00" + notes, None)]
    with_plugin = [bytes_taken_to_reject(data, name) for data, name in cases]
    monkeypatch.setattr(Image, "ID", [i for i in Image.ID if i != "AR2BMP"])
    without = [bytes_taken_to_reject(data, name) for data, name in cases]
    assert with_plugin[0] == without[0]
    assert with_plugin[1] <= without[1] + ar2bmp.ARCHIVE_CAPACITY + 1  # an archive it tried
    assert with_plugin[0] < 100000


def test_frames_are_decoded_when_loaded_and_not_after_close(fixtures):
    image = Image.open(fixtures / "KINDS.ARC")
    assert image.get_format_mimetype() == "image/x-ar2"
    assert image.fp.closed  # read whole when opened: the file is not held
    assert image.tile  # the structure is read, the frame is not decoded yet
    image.load()
    assert image.tile == []
    image.seek(2)
    assert image.tile and image.tell() == 2
    assert image.getpixel((0, 0)) is not None and image.tile == []
    image.close()
    with pytest.raises(ValueError):
        image.seek(1)
    with pytest.raises(ValueError):
        image.load()
    with Image.open(fixtures / "KINDS.ARC") as image:
        image.seek(1)
    with pytest.raises(ValueError):
        image.seek(0)


def test_a_frame_seeked_back_to_after_an_unloaded_one_has_its_pixels(fixtures):
    pictures = [p for p in ar2bmp.open(fixtures / "KINDS.ARC") if p.width and p.height]
    with Image.open(fixtures / "KINDS.ARC") as image:
        image.seek(1)
        image.load()
        image.seek(2)  # left without its pixels
        image.seek(1)
        assert image.tobytes() == pictures[1].to_pil().tobytes()


def test_the_readmes_one_liner_leaves_no_file_open(fixtures, tmp_path):
    line = (f"import ar2bmp.pillow\nfrom PIL import Image\n"
            f"Image.open({str(fixtures / 'KINDS.ARC')!r}).convert('RGB').save("
            f"{str(tmp_path / 'first.png')!r})\nimport gc\ngc.collect()\n")
    done = subprocess.run([sys.executable, "-X", "dev", "-W", "error::ResourceWarning", "-c",
                           line], capture_output=True, text=True)
    assert done.returncode == 0 and "ResourceWarning" not in done.stderr, done.stderr
    with Image.open(tmp_path / "first.png") as back:
        assert back.size == (14, 5)
