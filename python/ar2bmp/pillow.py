"""A Pillow plugin: PIL.Image.open reads .AR2 and .ARC archives as multi-frame images, one
frame per picture that can be written, each with its own size and mode ("RGB" or "P").

Importing this module registers it. Archives have no magic number (any data is a raw frame),
so a file is taken for an archive by its name's extension; data without a name only when it
starts with a record signature ("ar0", 0x90 0x00 or 0x10 0x00). Everything else falls through
to Pillow's other formats.
"""

import os

from PIL import Image, ImageFile, ImagePalette

import ar2bmp

FORMAT = "AR2BMP"
EXTENSIONS = (".ar2", ".arc")
SIGNATURES = (b"ar0", b"\x90\x00", b"\x10\x00")


def _accept(prefix):
    return True  # _open decides, from the name or the signature


def _is_archive(name, data):
    if name:
        return os.path.splitext(os.fsdecode(name))[1].lower() in EXTENSIONS
    return data.startswith(SIGNATURES)


class _FrameDecoder(ImageFile.PyDecoder):
    _pulls_fd = True

    def decode(self, buffer):
        picture = self.args[0]
        self.set_as_raw(picture.raw_bytes(), picture.mode)
        return -1, 0


class ArchiveImageFile(ImageFile.ImageFile):
    format = FORMAT
    format_description = "AR2/ARC picture archive"
    _close_exclusive_fp_after_loading = False

    def _open(self):
        name = getattr(self.fp, "name", None) or getattr(self, "filename", None)
        if not isinstance(name, (str, bytes, os.PathLike)):
            name = None
        data = self.fp.read(ar2bmp.ARCHIVE_CAPACITY + 1)
        if not _is_archive(name, data):
            raise SyntaxError("not an AR2/ARC archive")
        if len(data) > ar2bmp.ARCHIVE_CAPACITY:
            raise SyntaxError(f"larger than {ar2bmp.ARCHIVE_CAPACITY} bytes")
        archive = ar2bmp.open(data, name=os.path.basename(os.fsdecode(name)) if name else None)
        # Frames are the pictures the program writes that an image can hold.
        self._frames = [p for p in archive if not p.refused and p.width > 0 and p.height > 0]
        if not self._frames:
            raise SyntaxError("no picture in the archive")
        # Pillow lets go of fp after each load; frames are decoded from memory, but its
        # loader wants a file to seek in, so seeking gives it back.
        self._fp = self.fp
        self.n_frames = len(self._frames)
        self.is_animated = self.n_frames > 1
        self._current = None
        self._show(0)

    def _show(self, frame):
        picture = self._frames[frame]
        self._current = frame
        self._size = (picture.width, picture.height)
        self.mode = picture.mode
        self.palette = (ImagePalette.raw("RGB", picture.palette_bytes())
                        if picture.mode == "P" else None)
        self.info = {"number": picture.number, "name": picture.name, "kind": picture.kind,
                     "offset": picture.offset, "bits": picture.bits}
        self.tile = [("ar2bmp", (0, 0) + self._size, 0, (picture,))]

    def seek(self, frame):
        if not self._seek_check(frame):
            return
        self.im = None
        self.fp = self._fp
        self._show(frame)

    def tell(self):
        return self._current


def register():
    Image.register_open(FORMAT, ArchiveImageFile, _accept)
    Image.register_extensions(FORMAT, list(EXTENSIONS) + [e.upper() for e in EXTENSIONS])
    Image.register_decoder("ar2bmp", _FrameDecoder)


register()
