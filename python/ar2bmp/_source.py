"""Where an archive's bytes come from: a path (str, bytes or os.PathLike, as everywhere in
Python), an open binary file, or a buffer. The size limit is checked before any byte is
copied: by fstat for files, by the buffer's length for data."""

import builtins
import errno
import io
import os
import stat
from typing import IO, TYPE_CHECKING, Any, List, Optional, Union

if TYPE_CHECKING:
    import array
    import mmap

from . import _core
from ._errors import ArchiveError

ARCHIVE_CAPACITY: int = _core.archive_capacity

PathType = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]
# What holds an archive's bytes in memory: a bytes-like object.
BytesLike = Union[bytes, bytearray, memoryview, "mmap.mmap", "array.array[Any]"]
# Where ar2bmp.open() reads an archive from: a path, an open binary file, or a bytes-like
# object that is not bytes (bytes is a path).
Source = Union[PathType, IO[bytes], bytearray, memoryview, "mmap.mmap", "array.array[Any]"]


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
    """The archive at path. As the program does, what is not a regular file is refused: a
    FIFO, which would wait for a writer, is opened without waiting to find out."""
    nonblocking = getattr(os, "O_NONBLOCK", 0)
    fd = os.open(path, os.O_RDONLY | getattr(os, "O_BINARY", 0) | nonblocking)
    try:
        kind = os.fstat(fd).st_mode
        if stat.S_ISDIR(kind):
            raise IsADirectoryError(errno.EISDIR, os.strerror(errno.EISDIR), path)
        if not stat.S_ISREG(kind):
            raise OSError(errno.EINVAL, "not a regular file", path)
        if nonblocking:
            os.set_blocking(fd, True)
        f = builtins.open(fd, "rb")
    except BaseException:
        os.close(fd)
        raise
    with f:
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
