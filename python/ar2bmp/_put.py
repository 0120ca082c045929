"""New pictures for an archive, and the archive written back.

A new picture goes to the core in the archive's own layout: 15-bit colours (bits 0-4 red,
5-9 green, 10-14 blue, 2 bytes each, little-endian), each 8-bit channel cut to its top five
bits; or one palette index a pixel with the palette as 15-bit colours. The archive is written
by the program's own code for --put: under its lock, into a new file beside the target,
synced, then renamed over it.
"""

import errno
import os
import stat
import warnings
from typing import TYPE_CHECKING, Any, Optional, Tuple

from . import _core
from ._errors import PutError

if TYPE_CHECKING:
    from ._archive import Picture

# number, width, height, bits, pixels, palette, pixels that lost low bits, map_colours
NewPicture = Tuple[int, int, int, int, bytes, bytes, int, bool]


def _fifteen_bit(rgb: bytes) -> Tuple[bytes, int]:
    """RGB triples as 15-bit colours, and the count of pixels whose channels had low bits."""
    import numpy

    channels = numpy.frombuffer(rgb, dtype=numpy.uint8).reshape(-1, 3)
    cut = int(numpy.count_nonzero((channels & 7).any(axis=1)))
    top = (channels >> 3).astype(numpy.uint16)
    words = top[:, 0] | (top[:, 1] << 5) | (top[:, 2] << 10)
    return words.astype("<u2").tobytes(), cut


def _from_array(picture: "Picture", image: Any) -> Tuple[int, int, int, bytes, bytes, int]:
    import numpy

    array = numpy.ascontiguousarray(image)
    if array.dtype != numpy.uint8:
        raise ValueError(f"the array must be of uint8, not {array.dtype}")
    if array.ndim == 3 and array.shape[2] == 3:
        pixels, cut = _fifteen_bit(array.tobytes())
        return array.shape[1], array.shape[0], 24, pixels, b"", cut
    if array.ndim == 2:
        if picture.bits == 24:
            raise ValueError(f"picture {picture.number} is a 24-bit picture: give an array of "
                             "height x width x 3 RGB values")
        # Indices into the stored palette, as to_numpy() gives them.
        palette: bytes = picture._core.stored_palette(picture._index)
        return array.shape[1], array.shape[0], 8, array.tobytes(), palette, 0
    raise ValueError("the array must be height x width x 3 (RGB) or height x width (indices), "
                     f"not {array.shape}")


def _from_pil(picture: "Picture", image: Any) -> Tuple[int, int, int, bytes, bytes, int]:
    width, height = image.size
    if image.mode == "P":
        colours = 16 if picture.bits == 4 else 256
        rgb = bytes((image.getpalette("RGB") or [])[:3 * colours])
        palette, _ = _fifteen_bit(rgb)
        return width, height, 8, image.tobytes(), palette, 0
    # Every other mode as RGB; transparency is dropped, as the archive's pictures have none.
    pixels, cut = _fifteen_bit(image.convert("RGB").tobytes())
    return width, height, 24, pixels, b"", cut


def new_picture(picture: "Picture", image: Any, map_colours: bool = False) -> NewPicture:
    """The core's form of image (a Pillow image or a numpy array) for picture's number."""
    if hasattr(image, "getpalette") and hasattr(image, "mode"):
        width, height, bits, pixels, palette, cut = _from_pil(picture, image)
    elif hasattr(image, "shape") and hasattr(image, "dtype"):
        width, height, bits, pixels, palette, cut = _from_array(picture, image)
    else:
        raise TypeError("replace() takes a Pillow image or a numpy array, "
                        f"not {type(image).__name__}")
    if (width, height) != (picture.width, picture.height):
        raise ValueError(f"picture {picture.number} is {picture.width} x {picture.height}, "
                         f"the image {width} x {height}")
    return picture.number, width, height, bits, pixels, palette, cut, map_colours


def write_replacing(path: Any, data: bytes, read: Optional[bytes] = None) -> None:
    """Puts data in place of the file at path as the program's --put does, by the program's own
    code: under the put's lock (PATH.ar2bmp-lock), into a new file beside it (created
    exclusively, with the old file's permission bits), synced, renamed over it. A symbolic link
    is followed. With read, only while the file still holds those bytes. On any failure the
    old file is as it was and the new file is removed; what a killed put of the file left is
    removed, each with a warning."""
    # As str whatever form path came in (bytes too: surrogate escapes keep every byte).
    target = os.path.realpath(os.fsdecode(path))
    if os.path.exists(target):
        # A FIFO or a device renamed over would be gone, a plain file in its place.
        kind = os.stat(target).st_mode
        if stat.S_ISDIR(kind):
            raise IsADirectoryError(errno.EISDIR, os.strerror(errno.EISDIR), target)
        if not stat.S_ISREG(kind):
            raise OSError(errno.EINVAL, "not a regular file", target)
        if not os.access(target, os.W_OK):
            raise PermissionError(errno.EACCES, "cannot be written", target)
    elif not os.path.isdir(os.path.dirname(target) or "."):
        raise FileNotFoundError(errno.ENOENT, os.strerror(errno.ENOENT), target)
    outcome, problem, notes = _core.replace_file(os.fsencode(target), data, read)
    for what, text in notes:
        warnings.warn(f"{what}: {text}", RuntimeWarning, stacklevel=3)
    if outcome == "failed":
        raise OSError(problem)
    if outcome is not None:  # another put holds the file, or it changed since it was read
        raise PutError(f"{target}: {problem}")
