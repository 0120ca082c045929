"""The pictures of .AR2 and .ARC archives, decoded by the same C++ core as the ar2bmp program.

    import ar2bmp
    archive = ar2bmp.open("TITLE.ARC")
    for picture in archive:
        if not picture.refused:
            picture.to_pil().save(picture.name.replace(".BMP", ".png"))
"""

import builtins
import os

from . import _core

__all__ = ["open", "Archive", "Picture", "ArchiveError", "RefusedPictureError",
           "register_pillow", "ARCHIVE_CAPACITY"]

ARCHIVE_CAPACITY = _core.archive_capacity  # larger archives are not read


class ArchiveError(Exception):
    """The archive cannot be read as the program reads it."""


class RefusedPictureError(ArchiveError):
    """The picture is too large for the program's buffers: it has no pixels."""


class Picture:
    """One picture of an archive, in the archive's own terms and ready for conversion.

    number, name, kind ("container", "compressed", "16-bit", "raw"), offset, width, height,
    bits (24, 8 or 4), palette (the colours of the bitmap's table, as (r, g, b) tuples; empty
    for 24-bit pictures), refused and reason.
    """

    __slots__ = ("_core", "name")

    def __init__(self, core, name):
        self._core = core
        self.name = name

    number = property(lambda self: self._core.number)
    kind = property(lambda self: self._core.kind)
    offset = property(lambda self: self._core.offset)
    width = property(lambda self: self._core.width)
    height = property(lambda self: self._core.height)
    bits = property(lambda self: self._core.bits)
    refused = property(lambda self: self._core.refusal is not None)
    reason = property(lambda self: self._core.refusal)

    @property
    def palette(self):
        data = self._core.palette_rgb()
        return [tuple(data[i:i + 3]) for i in range(0, len(data), 3)]

    @property
    def mode(self):
        """The Pillow mode of to_pil(): "RGB" or "P"."""
        return "RGB" if self.bits == 24 else "P"

    def _require_pixels(self):
        if self.refused:
            raise RefusedPictureError(
                f"picture {self.number} at offset {self.offset} is not written: {self.reason}")

    def raw_bytes(self):
        """RGB triples for 24-bit pictures, one palette index per pixel for the others."""
        self._require_pixels()
        return self._core.rgb() if self.bits == 24 else self._core.indices()

    def palette_bytes(self):
        """The palette as red, green, blue bytes (3 per entry)."""
        return self._core.palette_rgb()

    def to_pil(self):
        """A Pillow image: mode "RGB" for 24-bit pictures, "P" with the palette otherwise."""
        from PIL import Image

        self._require_pixels()
        size = (self.width, self.height)
        if self.width == 0 or self.height == 0:
            image = Image.new(self.mode, size)
        else:
            image = Image.frombuffer(self.mode, size, self.raw_bytes(), "raw", self.mode, 0, 1)
        if self.mode == "P":
            image.putpalette(self.palette_bytes(), "RGB")
        return image

    def to_numpy(self):
        """height x width x 3 uint8 RGB for 24-bit pictures, height x width uint8 indices for
        palette pictures."""
        import numpy

        array = numpy.frombuffer(self.raw_bytes(), dtype=numpy.uint8)
        if self.bits == 24:
            return array.reshape(self.height, self.width, 3)
        return array.reshape(self.height, self.width)

    def bmp_bytes(self):
        """Exactly the bytes of the bitmap the program writes."""
        self._require_pixels()
        return self._core.bmp()

    def png_bytes(self):
        """The PNG the program writes with --format png (same pixels and colours)."""
        self._require_pixels()
        if self.width == 0 or self.height == 0:
            raise ArchiveError("a PNG cannot have a width or height of 0")
        return self._core.png()

    def __repr__(self):
        state = f" refused: {self.reason}" if self.refused else ""
        return (f"<ar2bmp.Picture {self.name} {self.kind} {self.width}x{self.height} "
                f"{self.bits}-bit at {self.offset}{state}>")


class Archive:
    """The pictures of one archive in number order; refused ones included."""

    def __init__(self, pictures, path=None):
        self._pictures = pictures
        self.path = path

    def __len__(self):
        return len(self._pictures)

    def __getitem__(self, index):
        return self._pictures[index]

    def __iter__(self):
        return iter(self._pictures)

    def __repr__(self):
        return f"<ar2bmp.Archive {self.path!r}: {len(self)} pictures>"


def _read(path):
    with builtins.open(path, "rb") as f:
        data = f.read(ARCHIVE_CAPACITY + 1)
    return data


def open(source, name=None):
    """Reads an archive from a path (str or os.PathLike) or from bytes. name gives the file name
    the pictures are named after (for bytes; a path's own name otherwise)."""
    if isinstance(source, (bytes, bytearray, memoryview)):
        data, path = bytes(source), None
    else:
        path = os.fspath(source)
        data = _read(path)
        if name is None:
            name = os.path.basename(os.fsdecode(path))
    if len(data) > ARCHIVE_CAPACITY:
        raise ArchiveError(f"{path or 'archive'}: larger than {ARCHIVE_CAPACITY} bytes")
    base = _core.base_name(name or "")
    pictures = [Picture(core, _core.picture_name(base, core.number))
                for core in _core.decode(data)]
    return Archive(pictures, path)


def register_pillow():
    """Lets PIL.Image.open read .AR2 and .ARC archives as multi-frame images."""
    from . import pillow

    pillow.register()
