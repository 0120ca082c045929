"""Archives and their pictures, on the compiled core (ar2bmp._core).

Opening an archive walks it once and keeps every picture's fields; pixels are decoded when a
conversion first needs them. Every conversion releases the GIL while the core works.
"""

import os
from collections.abc import Sequence
from typing import (IO, TYPE_CHECKING, Any, Dict, Iterator, List, Optional, Protocol, Tuple,
                    Union, cast, overload)

from . import _core, _html
from ._errors import PutError, RefusedPictureError
from ._put import NewPicture, new_picture, write_replacing
from ._source import (BytesLike, PathType, Source, copy_buffer, file_name_bytes, read_file,
                      read_path)

if TYPE_CHECKING:
    import numpy
    import numpy.typing
    from PIL import Image

__all__ = ["Archive", "Picture", "open", "open_bytes"]

_Fields = Tuple[int, int, str, int, int, int, int, int, Optional[str]]


class PillowImage(Protocol):
    """What replace() needs of a Pillow image; PIL.Image.Image has it, whether or not the
    Pillow installed carries types."""

    @property
    def mode(self) -> str: ...

    @property
    def size(self) -> Tuple[int, int]: ...

    def getpalette(self, rawmode: Optional[str] = ...) -> Optional[List[int]]: ...


# A new picture for replace(): a Pillow image or a numpy array.
NewImage = Union[PillowImage, "numpy.typing.NDArray[Any]"]


def _mapped_image(mode: str, size: Tuple[int, int], data: bytes, stride: int) -> "Image.Image":
    """An image over bytes in Pillow's own layout of the mode ('P': a byte a pixel; 'RGB': 4
    bytes a pixel, the fourth unused), made as Image.frombuffer makes its images: the bytes
    are shared, read-only, and copied by Pillow at the first change. The conversion was done
    without the GIL; this takes microseconds."""
    from PIL import Image

    try:
        core = Image.core.map_buffer(data, size, "raw", 0, (mode, stride, 1))
    except (AttributeError, TypeError, ValueError):  # a Pillow without it: the public way
        if mode == "P":
            return Image.frombuffer("P", size, data, "raw", "P", 0, 1)
        return Image.frombuffer("RGBX", size, data, "raw", "RGBX", 0, 1).convert("RGB")
    image = Image.Image()._new(core)
    image.readonly = 1
    return image


class Picture:
    """One picture of an archive, in the archive's own terms and ready for conversion.

    A picture of width or height 0 converts to an empty image (to_pil(), to_numpy(),
    raw_bytes()) and to the program's bitmap (bmp_bytes()); png_bytes() raises ValueError,
    since PNG cannot hold it. A refused picture (too large for the program's buffers, which
    the program does not write) raises RefusedPictureError from every converter.
    """

    __slots__ = {
        "number": "Running number in the archive, from 0 (int); refused pictures keep theirs.",
        "name": "The file name the program writes for the picture, such as 'TITLE0A.BMP' "
                "(str; bytes of the archive's name that are not UTF-8 are surrogate-escaped, "
                "as os.fsdecode gives them: os.fsencode(name) is the program's name).",
        "kind": "The record kind (str): 'container', 'compressed', '16-bit' or 'raw'.",
        "offset": "Byte offset of its record, or of its container item (int).",
        "width": "Width in pixels (int); may be 0.",
        "height": "Height in rows (int); may be 0.",
        "bits": "Bits per pixel of its bitmap (int): 24, 8 (256 colours) or 4 (16 colours).",
        "used": "Compressed pictures (both kinds): the bytes their record or container item "
                "uses, header and both blocks (int); None for the others.",
        "room": "Compressed pictures: the room their record or item has where it lies, up to "
                "the next record or item (int; less than used in a damaged archive); None for "
                "the others.",
        "reason": "Why the picture has no pixels and is not written (str), or None.",
        "_core": "The compiled archive that holds it.",
        "_index": "Its index there.",
    }
    number: int
    name: str
    kind: str
    offset: int
    width: int
    height: int
    bits: int
    used: Optional[int]
    room: Optional[int]
    reason: Optional[str]

    def __init__(self, core: Any, index: int, name: str) -> None:
        self._core = core
        self._index = index
        self.name = name
        (self.number, self.offset, self.kind, self.width, self.height, self.bits, used, room,
         self.reason) = core.fields(index)
        # Only a compressed picture has a stream whose size and room mean something.
        compressed = self.kind in ("container", "compressed")
        self.used = used if compressed else None
        self.room = room if compressed else None

    @property
    def refused(self) -> bool:
        """True when the picture has no pixels: too large for the program's buffers."""
        return self.reason is not None

    @property
    def mode(self) -> str:
        """The Pillow mode of to_pil(): 'RGB' for 24-bit pictures, 'P' for the others."""
        return "RGB" if self.bits == 24 else "P"

    @property
    def palette(self) -> List[Tuple[int, int, int]]:
        """The colours of the bitmap's colour table as (r, g, b) tuples: 256 for 8-bit
        pictures, 16 for 4-bit ones, none for 24-bit ones (or refused ones)."""
        data = self.palette_bytes()
        return [(data[i], data[i + 1], data[i + 2]) for i in range(0, len(data), 3)]

    def _require_pixels(self) -> None:
        if self.reason is not None:
            raise RefusedPictureError(
                f"picture {self.number} at offset {self.offset} is not written: {self.reason}")

    def palette_bytes(self) -> bytes:
        """The palette as red, green, blue bytes, 3 per colour (b"" for 24-bit pictures)."""
        data: bytes = self._core.palette_rgb(self._index)
        return data

    def raw_bytes(self) -> bytes:
        """RGB triples (top row first) for 24-bit pictures, one palette index per pixel for
        the others. Raises RefusedPictureError for a refused picture."""
        self._require_pixels()
        if self.bits == 24:
            rgb: bytes = self._core.rgb(self._index)
            return rgb
        indices: bytes = self._core.indices(self._index)
        return indices

    def to_pil(self) -> "Image.Image":
        """A Pillow image: mode 'RGB' for 24-bit pictures, 'P' with the palette otherwise
        (an empty image for width or height 0). Raises RefusedPictureError for a refused
        picture."""
        from PIL import Image

        self._require_pixels()
        size = (self.width, self.height)
        if self.width == 0 or self.height == 0:
            image = Image.new(self.mode, size)
        elif self.bits == 24:
            image = _mapped_image("RGB", size, self._core.rgbx(self._index), 4 * self.width)
        else:
            image = _mapped_image("P", size, self._core.indices(self._index), self.width)
        if self.bits != 24:
            image.putpalette(self.palette_bytes(), "RGB")
        return image

    def to_numpy(self) -> "numpy.typing.NDArray[numpy.uint8]":
        """A read-only uint8 array: height x width x 3 RGB for 24-bit pictures, height x width
        palette indices for the others (empty for width or height 0). Raises
        RefusedPictureError for a refused picture."""
        import numpy

        array = numpy.frombuffer(self.raw_bytes(), dtype=numpy.uint8)
        if self.bits == 24:
            return array.reshape(self.height, self.width, 3)
        return array.reshape(self.height, self.width)

    def bmp_bytes(self) -> bytes:
        """Exactly the bytes of the bitmap the program writes (only the headers for width or
        height 0). Raises RefusedPictureError for a refused picture."""
        self._require_pixels()
        data: bytes = self._core.bmp(self._index)
        return data

    def png_bytes(self) -> bytes:
        """The PNG the program writes with --format png: the same pixels and colours.
        Raises RefusedPictureError for a refused picture and ValueError for a picture of
        width or height 0, which PNG cannot hold."""
        self._require_pixels()
        data: bytes = self._core.png(self._index)
        return data

    def __reduce__(self) -> Tuple[Any, ...]:
        # A picture pickles on its own: its fields, pixels and palette, not its archive.
        return (_unpickle_picture,
                (self.name, self._core.fields(self._index), self._core.stored_pixels(self._index),
                 self._core.stored_palette(self._index)))

    def _repr_html_(self) -> str:
        """Its card, as the program's index page shows it, the picture inline as PNG (for
        notebooks)."""
        return _html.picture_html(self)

    def __repr__(self) -> str:
        state = f" refused: {self.reason}" if self.reason is not None else ""
        return (f"<ar2bmp.Picture {self.name} {self.kind} {self.width}x{self.height} "
                f"{self.bits}-bit at {self.offset}{state}>")


def _unpickle_picture(name: str, fields: _Fields, pixels: bytes, palette: bytes) -> Picture:
    return Picture(_core.Archive.detached(fields, pixels, palette), 0, name)


class Archive(Sequence[Picture]):
    """The pictures of one archive in number order, refused ones included: len(), indexing,
    slicing and iteration. Made by ar2bmp.open() or ar2bmp.open_bytes()."""

    __slots__ = {
        "path": "The path the archive was opened from (str or bytes, as given), or None.",
        "name": "The file name its pictures are named after (str, surrogate-escaped where "
                "not UTF-8), or None.",
        "_core": "The compiled archive.",
        "_pictures": "Its pictures.",
        "_replacements": "New pictures by number, for save().",
        "_held": "The bytes the file at path holds as far as this object knows: as read, or "
                 "as save() last wrote them there.",
    }
    path: Optional[Union[str, bytes]]
    name: Optional[str]

    def __init__(self, data: bytes, name: Optional[PathType] = None,
                 path: Optional[Union[str, bytes]] = None, lazy: bool = False) -> None:
        """Walks data (at most ARCHIVE_CAPACITY bytes). Prefer ar2bmp.open(). lazy keeps no
        pixels of compressed pictures from the walk: each group of them is decoded again when
        a conversion first needs it (less memory, more time)."""
        self.path = path
        file_name = file_name_bytes(name) if name is not None else None
        self.name = os.fsdecode(file_name) if file_name is not None else None
        self._core = _core.Archive(data, lazy)
        base = _core.base_name(file_name or b"")
        self._pictures = [
            Picture(self._core, i, os.fsdecode(_core.picture_name(base, i, ".BMP")))
            for i in range(len(self._core))]
        self._replacements: Dict[int, NewPicture] = {}
        self._held = data

    @property
    def data(self) -> bytes:
        """The archive's bytes."""
        data: bytes = self._core.data
        return data

    def __len__(self) -> int:
        return len(self._pictures)

    @overload
    def __getitem__(self, index: int) -> Picture: ...

    @overload
    def __getitem__(self, index: slice) -> List[Picture]: ...

    def __getitem__(self, index: Union[int, slice]) -> Union[Picture, List[Picture]]:
        return self._pictures[index]

    def __iter__(self) -> Iterator[Picture]:
        return iter(self._pictures)

    def replace(self, number: int, image: NewImage, map_colours: bool = False) -> None:
        """Sets a new picture for picture number, to go in at the next save().

        image is a Pillow image or a numpy array of the picture's width and height. A numpy
        array is in the layout to_numpy() gives: height x width x 3 RGB values, or, for an 8-
        or 4-bit picture, height x width indices into its stored palette. Any other mode than
        'P' goes in as RGB (its transparency dropped); RGB values are cut to 5 bits a channel.
        A palette picture takes a mode 'P' image whose palette is the stored one in its order,
        every entry, index for index; any other image by colour: each pixel keeps its stored index where its
        colour is that index's, else takes an entry of its colour, so that an image that shows
        the stored picture keeps the stored record, whatever its palette. A colour the stored
        palette lacks takes the nearest stored entry with map_colours=True (a weighted RGB
        distance, no dithering; 24-bit pictures are not affected); without it, a mode 'P' image
        of at most the stored palette's entries that has all of them, or keeps the stored index
        of every pixel showing its stored colour, goes in index for index with its palette, and any other
        image is refused. Raises IndexError for a number the archive does not have,
        ValueError for another size, TypeError for another kind of image; what else keeps a
        picture out (a colour not in the palette, the room it has) save() tells.
        """
        if not 0 <= number < len(self._pictures):
            raise IndexError(f"the archive has no picture {number}")
        self._replacements[number] = new_picture(self._pictures[number], image,
                                                 bool(map_colours))

    def save(self, path: PathType) -> None:
        """Writes the archive, with every picture given to replace(), to path, replacing the
        file there in one step (a new file beside it, synced, then renamed over it), so that
        path holds the old file or the whole new one at every moment. Every record stays where
        it was and the archive keeps its size; an unchanged picture leaves its record as it
        is. This archive object itself keeps its pictures as they were read.

        The file is written by the program's own code for --put, under the same lock
        (PATH.ar2bmp-lock): saved back to the file it was opened from, it is written only while
        that still holds the bytes that were read. What a put killed before it was done left
        beside the file is removed, with a RuntimeWarning each.

        Raises PutError (nothing written) when any picture cannot go in, naming each and why,
        when another put or save holds the file's lock, and when the file was changed since
        it was read; OSError when the file cannot be written (the old one is then as it was).
        """
        pictures = [self._replacements[n] for n in sorted(self._replacements)]
        data, lines = _core.put(self.data, pictures)
        if data is None:
            raise PutError("; ".join(f"picture {number} {reason}"
                                     for number, _, reason in lines if reason))
        # Back to the file it was read from: only while that still holds what was read, so
        # that a write by another program meanwhile is not lost under this one.
        same = self.path is not None and _same_file(self.path, path)
        write_replacing(path, data, self._held if same else None)
        if same:
            self._held = data

    def __reduce__(self) -> Tuple[Any, ...]:
        # The pictures given to replace() and not yet saved go too: a copy that forgot them
        # would save the archive without them and say nothing.
        return (_unpickle_archive, (self.data, os.fsencode(self.name)
                                    if self.name is not None else None, self.path,
                                    dict(self._replacements)))

    def _repr_html_(self) -> str:
        """Its section of the program's index page: the cards of its pictures, each picture
        inline as PNG (at most ar2bmp._html.MAX_CARDS of them; for notebooks)."""
        return _html.archive_html(self)

    def __repr__(self) -> str:
        where = self.path if self.path is not None else self.name
        return f"<ar2bmp.Archive {where!r}: {len(self)} pictures>"


def _same_file(a: PathType, b: PathType) -> bool:
    try:
        return os.path.samefile(a, b)
    except OSError:
        return False


def _unpickle_archive(data: bytes, name: Optional[bytes], path: Optional[Union[str, bytes]],
                      replacements: Dict[int, NewPicture]) -> Archive:
    archive = Archive(data, name, path)
    archive._replacements = replacements
    return archive


def open(source: Source, name: Optional[PathType] = None) -> Archive:
    """Reads an archive.

    source is a path (str, bytes or os.PathLike, as everywhere in Python), an open binary
    file (read from its position to its end), or a bytes-like object that is not bytes
    (bytearray, memoryview, mmap; for data held as bytes, use open_bytes()). name is the file
    name the pictures are named after; by default the path's or the file's own name.

    Raises OSError (FileNotFoundError, IsADirectoryError, PermissionError, ...) when the file
    cannot be read (BlockingIOError when a non-blocking one has no more data ready),
    ArchiveError when it is larger than ARCHIVE_CAPACITY bytes (checked before anything is read
    or copied), TypeError for any other kind of source or a text-mode file.
    """
    if isinstance(source, (str, bytes, os.PathLike)):
        path = os.fspath(source)
        return Archive(read_path(path), path if name is None else name, path)
    if hasattr(source, "read"):  # any object with read(), as a file is taken in Python
        file = cast(IO[bytes], source)
        if name is None:
            own = getattr(file, "name", None)
            name = own if isinstance(own, (str, bytes)) else None
        return Archive(read_file(file, name), name)
    try:
        memoryview(cast(BytesLike, source)).release()
    except TypeError:
        raise TypeError("ar2bmp.open() takes a path, a binary file or a bytes-like object, "
                        f"not {type(source).__name__}") from None
    return Archive(copy_buffer(source), name)


def open_bytes(data: BytesLike, name: Optional[PathType] = None) -> Archive:
    """Reads an archive held in memory: bytes or any bytes-like object. name is the file name
    the pictures are named after. Raises ArchiveError when data is larger than
    ARCHIVE_CAPACITY bytes (checked before anything is copied), TypeError when data is not
    bytes-like."""
    return Archive(copy_buffer(data), name)
