"""A Pillow plugin: PIL.Image.open reads .AR2 and .ARC archives as multi-frame images, frame N
being picture N, each with its own size and mode ('RGB' or 'P'). Importing this module
registers it (Pillow 9.4 and later).

Frames count as pictures do: n_frames is the archive's number of pictures, seek(n) moves to
picture n, and info['number'] is n. A picture of width or height 0 is a frame of that size;
a refused picture (too large for the program's buffers) is a frame whose load() raises
OSError with the reason. Pillow cannot show a frame of size 0 first: the image opens at the
first picture with pixels (tell() says which; 0 unless picture 0 is empty or refused).

Pillow writes no archives: Image.save to the format raises KeyError (as for any format Pillow
cannot write) that says how to put pictures back: ar2bmp.open(path).replace(number, image),
then save(path). It is raised before Pillow opens the file, so an archive of that name stays
as it was.

Archives have no magic number (any data is a raw frame), so the plugin is registered after
all of Pillow's own formats, which are tried first, and a candidate is taken for an archive
by its file name's extension (any letter case), or, for data without a name, when it starts
with a record signature ('ar0', 0x90 0x00 or 0x10 0x00). Neither test reads more than three
bytes.

Image.open reads the archive whole (at most 2,867,200 bytes) and walks its structure; a
file that Pillow opened by name is closed at once, since nothing more is read from it. A
frame's pixels are decoded when it is loaded (load(), or any use of its pixels after
seek()). After close(), seek() raises ValueError, as for Pillow's own formats.
"""

import os
from typing import Any, Dict, List, Optional

from PIL import Image, ImageFile, ImagePalette

from ._archive import Archive, Picture
from ._errors import ArchiveError
from ._source import read_file

__all__ = ["ArchiveImageFile", "FORMAT", "EXTENSIONS", "MIME", "register"]

FORMAT = "AR2BMP"
EXTENSIONS = (".ar2", ".arc")
MIME = "image/x-ar2"
SIGNATURES = (b"ar0", b"\x90\x00", b"\x10\x00")


def _accept(prefix: bytes) -> bool:
    # Every candidate that Pillow's own formats passed over goes to _open, which decides by
    # the name, or by at most three bytes of unnamed data.
    return True


def _mode_is_read_only() -> bool:
    # From Pillow 10.1 on, Image.mode is a property over Image._mode.
    return isinstance(getattr(Image.Image, "mode", None), property)


SAVE_REFUSAL = ("Pillow cannot write AR2/ARC archives: put pictures back with "
                "archive = ar2bmp.open(path); archive.replace(number, image); archive.save(path)")


class _CannotSave(KeyError):
    """Pillow's error for a format without a writer, with a sentence instead of the key."""

    def __str__(self) -> str:
        return str(self.args[0])


class _Writers(Dict[str, Any]):
    """Pillow's table of writers (Image.SAVE, Image.SAVE_ALL), whose lookup of this format,
    which has none, raises the error that says what to do."""

    def __missing__(self, key: str) -> Any:
        if key == FORMAT:
            raise _CannotSave(SAVE_REFUSAL)
        raise KeyError(key)


class ArchiveImageFile(ImageFile.ImageFile):
    """An archive opened by PIL.Image.open: n_frames frames, frame N being picture N (see the
    module's docstring for empty and refused pictures); info holds its 'number', 'name',
    'kind', 'offset' and 'bits'."""

    format = FORMAT
    format_description = "AR2/ARC picture archive"
    _close_exclusive_fp_after_loading = False

    def _open(self) -> None:
        name: Any = self.filename or getattr(self.fp, "name", None)
        if not isinstance(name, (str, bytes, os.PathLike)) or not os.fspath(name):
            name = None
        if name is not None:
            if os.path.splitext(os.fsdecode(name))[1].lower() not in EXTENSIONS:
                raise SyntaxError("not an AR2/ARC archive")
        else:
            head = self.fp.read(3)
            self.fp.seek(0)
            if not head.startswith(SIGNATURES):
                raise SyntaxError("not an AR2/ARC archive")
        try:
            archive = Archive(read_file(self.fp, name), name, lazy=True)
        except ArchiveError as e:
            raise SyntaxError(str(e)) from e
        first = next((p.number for p in archive if not p.refused and p.width and p.height),
                     None)
        if first is None:
            raise SyntaxError("no picture with pixels in the archive")
        self._ar2bmp_archive: Optional[Archive] = archive
        self._ar2bmp_frames: List[Picture] = list(archive)
        self._ar2bmp_frame = 0
        self._ar2bmp_loaded: Optional[int] = None
        self.n_frames = len(archive)
        self.is_animated = self.n_frames > 1
        if self.filename and getattr(self.fp, "name", None) == self.filename:
            self.fp.close()  # Pillow opened it from the name; its bytes are all read
        self._fp = self.fp
        self._show(first)

    def _set_mode(self, mode: str) -> None:
        if _mode_is_read_only():
            self._mode = mode
        else:
            self.mode = mode

    def _show(self, frame: int) -> None:
        picture = self._ar2bmp_frames[frame]
        self._ar2bmp_frame = frame
        self._size = (picture.width, picture.height)
        self._set_mode(picture.mode)
        self.palette = (ImagePalette.raw("RGB", picture.palette_bytes())
                        if picture.mode == "P" else None)
        self.info = {"number": picture.number, "name": picture.name, "kind": picture.kind,
                     "offset": picture.offset, "bits": picture.bits}
        self.tile = [("ar2bmp", (0, 0) + self._size, 0, None)]  # not loaded yet

    def _closed(self) -> bool:
        # close(), or leaving a with block on a file Pillow opened, turns _fp into an error.
        return (self._ar2bmp_archive is None or
                type(self.__dict__.get("_fp")).__name__ == "DeferredError")

    def seek(self, frame: int) -> None:
        """Moves to frame (0 to n_frames - 1). Raises EOFError outside that range and
        ValueError after close()."""
        if self._closed():
            raise ValueError("Operation on closed image")
        if not self._seek_check(frame):
            return
        self.im = None
        self._ar2bmp_loaded = None  # the pixels of no frame are held now
        self._show(frame)

    def tell(self) -> int:
        return self._ar2bmp_frame

    def load(self) -> Any:
        """Decodes the current frame, once. Raises ValueError after close()."""
        if self._closed():
            raise ValueError("Operation on closed image")
        if self._ar2bmp_loaded != self._ar2bmp_frame:
            picture = self._ar2bmp_frames[self._ar2bmp_frame]
            if picture.refused:
                raise OSError(f"picture {picture.number} at offset {picture.offset} is not "
                              f"written: {picture.reason}")
            image = picture.to_pil()
            self.im = image.im
            self.readonly = image.readonly
            self._ar2bmp_loaded = self._ar2bmp_frame
            self.tile = []
        return Image.Image.load(self)

    def close(self) -> None:
        self._ar2bmp_archive = None
        super().close()


def register() -> None:
    """Registers the plugin after every format of Pillow's own, whatever was imported
    before: Pillow's formats are tried first. Calling it again changes nothing."""
    Image.init()
    while FORMAT in Image.ID:
        Image.ID.remove(FORMAT)
    Image.register_open(FORMAT, ArchiveImageFile, _accept)
    for table in ("SAVE", "SAVE_ALL"):
        if not isinstance(getattr(Image, table), _Writers):
            setattr(Image, table, _Writers(getattr(Image, table)))
    Image.register_extensions(FORMAT, list(EXTENSIONS) + [e.upper() for e in EXTENSIONS])
    Image.register_mime(FORMAT, MIME)


register()
