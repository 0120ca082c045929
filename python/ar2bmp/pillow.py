"""A Pillow plugin: PIL.Image.open reads .AR2 and .ARC archives as multi-frame images, one
frame per picture the program writes that has pixels, each with its own size and mode ('RGB'
or 'P'). Importing this module registers it (Pillow 9.4 and later).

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
from typing import Any, List, Optional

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


class ArchiveImageFile(ImageFile.ImageFile):
    """An archive opened by PIL.Image.open: n_frames frames, seek(i) moves to the i-th
    picture with pixels; info holds its 'number', 'name', 'kind', 'offset' and 'bits'."""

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
        frames = [p for p in archive if not p.refused and p.width > 0 and p.height > 0]
        if not frames:
            raise SyntaxError("no picture with pixels in the archive")
        self._ar2bmp_archive: Optional[Archive] = archive
        self._ar2bmp_frames: List[Picture] = frames
        self._ar2bmp_frame = 0
        self._ar2bmp_loaded: Optional[int] = None
        self.n_frames = len(frames)
        self.is_animated = self.n_frames > 1
        if self.filename and getattr(self.fp, "name", None) == self.filename:
            self.fp.close()  # Pillow opened it from the name; its bytes are all read
        self._fp = self.fp
        self._show(0)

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
            image = self._ar2bmp_frames[self._ar2bmp_frame].to_pil()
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
    Image.register_extensions(FORMAT, list(EXTENSIONS) + [e.upper() for e in EXTENSIONS])
    Image.register_mime(FORMAT, MIME)


register()
