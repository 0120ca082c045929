"""Where an archive's bytes come from: a path (str, bytes or os.PathLike, as everywhere in
Python), an open binary file, or a buffer. The size limit is checked before any byte is
copied: by fstat for files, by the buffer's length for data."""

import builtins
import errno
import io
import os
import stat
from typing import IO, Any, List, Optional, Union

from . import _core
from ._errors import ArchiveError

ARCHIVE_CAPACITY: int = _core.archive_capacity

PathType = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]


def is_path(source: object) -> bool:
    return isinstance(source, (str, bytes, os.PathLike))


def too_large(what: Optional[PathType]) -> ArchiveError:
    where = os.fsdecode(what) + ": " if what is not None else ""
    return ArchiveError(f"{where}larger than {ARCHIVE_CAPACITY} bytes")


def _known_size(f: IO[bytes]) -> Optional[int]:
    """The bytes left in f from its position, where it can tell without reading."""
    try:
        info = os.fstat(f.fileno())
        if stat.S_ISREG(info.st_mode):
            return max(0, info.st_size - f.tell())
    except (AttributeError, OSError, ValueError, io.UnsupportedOperation):
        pass
    try:
        if f.seekable():
            here = f.tell()
            end = f.seek(0, io.SEEK_END)
            f.seek(here)
            return max(0, end - here)
    except (AttributeError, OSError, ValueError, io.UnsupportedOperation):
        pass
    return None


def read_file(f: IO[bytes], what: Optional[PathType]) -> bytes:
    """The rest of f, at most ARCHIVE_CAPACITY bytes."""
    if isinstance(f, io.TextIOBase):
        raise TypeError("an archive file must be opened in binary mode")
    size = _known_size(f)
    if size is not None and size > ARCHIVE_CAPACITY:
        raise too_large(what)
    chunks: List[bytes] = []
    # The known size first, exactly: an allocation of the size that the last archive freed is
    # served again by the C library instead of fresh pages. Then one byte more, which shows a
    # file that grew; without a size, on to one byte past the capacity.
    total = 0
    if size is not None:
        total = _read_into(f, chunks, size)
        grew = _read_into(f, chunks, 1)
        total += grew
    if size is None or grew:
        total += _read_into(f, chunks, ARCHIVE_CAPACITY + 1 - total)
    data = chunks[0] if len(chunks) == 1 else b"".join(chunks)
    if len(data) > ARCHIVE_CAPACITY:
        raise too_large(what)
    return data


def _read_into(f: IO[bytes], chunks: List[bytes], count: int) -> int:
    """Reads up to count bytes of f into chunks; returns how many it read."""
    total = 0
    while total < count:
        chunk = f.read(count - total)
        if chunk is None:
            # A non-blocking stream with nothing ready: what was read is not the whole archive.
            raise BlockingIOError(errno.EAGAIN, "the archive file has no data ready "
                                  "(it is non-blocking)")
        if not chunk:
            break
        if not isinstance(chunk, (bytes, bytearray)):
            raise TypeError("an archive file must be opened in binary mode")
        chunks.append(bytes(chunk))
        total += len(chunk)
    return total


def read_path(path: Union[str, bytes]) -> bytes:
    with builtins.open(path, "rb") as f:
        return read_file(f, path)


def copy_buffer(data: Any) -> bytes:
    """The bytes of a bytes-like object, its length checked first."""
    if isinstance(data, bytes):
        if len(data) > ARCHIVE_CAPACITY:
            raise too_large(None)
        return data
    with memoryview(data) as view:
        if view.nbytes > ARCHIVE_CAPACITY:
            raise too_large(None)
        return view.tobytes()


def file_name_bytes(name: PathType) -> bytes:
    """The last component of a path, as the bytes the file system holds."""
    return os.path.basename(os.fsencode(os.fspath(name)))
