"""Where archives come from, as Python has it: str, bytes and os.PathLike are paths (any file
name, UTF-8 or not), open files and buffers are data; the size limit holds before anything
is copied; picture names are the program's, byte for byte."""

import io
import mmap
import os
import pathlib
import resource

import pytest

import ar2bmp

# Names the program must take as they are: Latin-1 and Shift-JIS bytes (not UTF-8), UTF-8.
ODD_NAMES = [b"caf\xe9.ARC", b"\x89\xe6\x91\x9c.ARC", "画像.v2.ARC".encode()]


class Named(os.PathLike):
    def __init__(self, path):
        self.path = path

    def __fspath__(self):
        return self.path


@pytest.mark.parametrize("raw", ODD_NAMES)
def test_every_file_name_opens_and_names_pictures_as_the_program(runner, fixtures, tmp_path,
                                                                 raw):
    data = (fixtures / "KINDS.ARC").read_bytes()
    path = os.path.join(os.fsencode(tmp_path), raw)
    with open(path, "wb") as f:
        f.write(data)
    done = runner.run("-j", "1", "-o", tmp_path / "out", os.fsdecode(path))
    assert done.returncode == 0, done.stderr
    written = set(os.listdir(os.fsencode(tmp_path / "out")))
    for source in (path, os.fsdecode(path), Named(path), Named(os.fsdecode(path)),
                   pathlib.Path(os.fsdecode(path))):
        archive = ar2bmp.open(source)
        assert archive.path == os.fspath(source)
        assert {os.fsencode(p.name) for p in archive} == written
        assert archive[4].bmp_bytes() == (tmp_path / "out" / archive[4].name).read_bytes()


def test_bytes_are_a_path_and_data_has_its_own_function(fixtures, tmp_path):
    data = (fixtures / "KINDS.ARC").read_bytes()
    with pytest.raises(FileNotFoundError):
        ar2bmp.open(os.fsencode(tmp_path / "NONE.ARC"))
    from_bytes = ar2bmp.open_bytes(data, name=b"caf\xe9.ARC")
    assert from_bytes[0].name == "caf\udce900.BMP"
    assert ar2bmp.open_bytes(data)[0].name == "00.BMP"
    reference = [p.bmp_bytes() for p in ar2bmp.open(fixtures / "KINDS.ARC") if not p.refused]
    for source in (bytearray(data), memoryview(data), io.BytesIO(data)):
        assert [p.bmp_bytes() for p in ar2bmp.open(source) if not p.refused] == reference
    with open(fixtures / "KINDS.ARC", "rb") as f:
        archive = ar2bmp.open(f)
    assert archive[0].name == "KINDS00.BMP" and archive.path is None
    with open(fixtures / "KINDS.ARC", "r") as text:
        with pytest.raises(TypeError, match="binary"):
            ar2bmp.open(text)
    for wrong in (12, None, [1, 2]):
        with pytest.raises(TypeError):
            ar2bmp.open(wrong)


def test_the_size_limit_holds_before_anything_is_copied(tmp_path):
    huge = tmp_path / "HUGE.ARC"
    with open(huge, "wb") as f:
        f.truncate(3 * 1024 ** 3)  # sparse: 3 GB that take no disk
    before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    with open(huge, "rb") as f, mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ) as mapped:
        with memoryview(mapped) as view:
            for source in (huge, f, mapped, view):
                with pytest.raises(ar2bmp.ArchiveError, match="larger than 2867200 bytes"):
                    ar2bmp.open(source)
            with pytest.raises(ar2bmp.ArchiveError):
                ar2bmp.open_bytes(mapped)
    grown_kib = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before
    assert grown_kib < 64 * 1024  # nothing near the 3 GB was read or copied


def test_a_stream_without_a_size_is_read_to_one_byte_past_the_limit():
    class Stream(io.RawIOBase):
        def __init__(self, size):
            self.left = size
            self.taken = 0

        def readable(self):
            return True

        def readinto(self, buffer):
            n = min(len(buffer), self.left, 65536)
            buffer[:n] = bytes(n)
            self.left -= n
            self.taken += n
            return n

    stream = Stream(10 * ar2bmp.ARCHIVE_CAPACITY)
    with pytest.raises(ar2bmp.ArchiveError):
        ar2bmp.open(stream)
    assert stream.taken == ar2bmp.ARCHIVE_CAPACITY + 1
    assert len(ar2bmp.open(Stream(ar2bmp.ARCHIVE_CAPACITY))) == 20


def test_a_non_blocking_stream_with_nothing_ready_is_no_shorter_archive(fixtures):
    data = (fixtures / "KINDS.ARC").read_bytes()
    read_end, write_end = os.pipe()
    os.set_blocking(read_end, False)
    with open(read_end, "rb", buffering=0) as pipe, open(write_end, "wb") as writer:
        writer.write(data[:4096])  # the rest is still to come
        writer.flush()
        with pytest.raises(BlockingIOError):
            ar2bmp.open(pipe)
