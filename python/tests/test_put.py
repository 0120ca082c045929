"""Archive.replace() and Archive.save(): pictures back into an archive, read back by the module
and by the program, and the archive written in one step."""

import os
import pickle
import stat

try:
    import fcntl
except ImportError:
    fcntl = None

import numpy
import pytest
from PIL import Image

import ar2bmp


@pytest.fixture
def sample(fixtures, tmp_path):
    path = tmp_path / "SAMPLE.ARC"
    path.write_bytes((fixtures / "SAMPLE.ARC").read_bytes())
    return path


def leftovers(directory):
    return sorted(p.name for p in directory.iterdir() if ".ar2bmp-" in p.name)


@pytest.mark.parametrize("form", ["pil", "numpy", "png"])
def test_unedited_pictures_give_the_same_archive(sample, form):
    archive = ar2bmp.open(sample)
    for picture in archive:
        if form == "pil":
            image = picture.to_pil()
        elif form == "numpy":
            image = picture.to_numpy()
        else:  # the program's PNG, as an editor would open it
            from io import BytesIO
            image = Image.open(BytesIO(picture.png_bytes()))
        archive.replace(picture.number, image)
    out = sample.parent / "out.ARC"
    archive.save(out)
    assert out.read_bytes() == sample.read_bytes()


@pytest.mark.parametrize("form", [str, os.fsencode, lambda p: os.fsencode(p) + b"\xff"])
def test_save_takes_a_path_as_str_or_bytes(sample, form):
    archive = ar2bmp.open(sample)
    archive.replace(4, numpy.zeros((224, 320, 3), numpy.uint8))
    target = form(sample.parent / "out.ARC")
    archive.save(target)
    assert numpy.array_equal(ar2bmp.open(target)[4].to_numpy(), numpy.zeros((224, 320, 3)))
    assert leftovers(sample.parent) == []


def test_edits_of_every_kind_come_back_cut_to_fifteen_bits(sample, runner):
    archive = ar2bmp.open(sample)
    kinds = {p.kind for p in archive}
    assert kinds == {"container", "compressed", "16-bit", "raw"}
    wanted = {}
    for picture in archive:
        array = picture.to_numpy().copy()
        if picture.bits == 24:
            array[picture.height // 3:, :, 0] = 0xFF  # full red: 0xF8 after the cut
            array[:, : picture.width // 2, 2] = 0x07  # low bits only: 0 after the cut
            archive.replace(picture.number, array)
            cut = array.copy()
            cut &= 0xF8
            wanted[picture.number] = cut
        else:
            image = picture.to_pil()
            for x in range(image.width // 2):
                image.putpixel((x, 0), 1)
            archive.replace(picture.number, image)
            wanted[picture.number] = numpy.asarray(image)
    sample.chmod(0o640)
    archive.save(sample)
    assert stat.S_IMODE(os.stat(sample).st_mode) == 0o640
    assert leftovers(sample.parent) == []
    again = ar2bmp.open(sample)
    assert len(again) == len(archive) and sample.stat().st_size == len(archive.data)
    for old, new in zip(archive, again):
        assert (new.kind, new.offset, new.width, new.height, new.bits) == \
            (old.kind, old.offset, old.width, old.height, old.bits)
        assert numpy.array_equal(new.to_numpy(), wanted[old.number]), old
    # The program reads the same pictures back.
    done = runner.run("-j", "1", sample)
    assert done.returncode == 0, done.stderr
    for picture in again:
        assert runner.written(".BMP")[picture.name].read_bytes() == picture.bmp_bytes()


def test_a_picture_that_cannot_go_in_writes_nothing(sample):
    archive = ar2bmp.open(sample)
    before = sample.read_bytes()
    item = archive[0]  # a container item: random indices do not fit its room
    noise = numpy.random.default_rng(1).integers(0, 256, (item.height, item.width),
                                                 dtype=numpy.uint8)
    archive.replace(item.number, noise)
    archive.replace(4, archive[4].to_numpy())
    with pytest.raises(ar2bmp.PutError, match="picture 0 needs"):
        archive.save(sample)
    assert sample.read_bytes() == before
    assert leftovers(sample.parent) == []


def test_wrong_images_are_refused_at_once(sample):
    archive = ar2bmp.open(sample)
    frame = archive[4]
    with pytest.raises(ValueError, match="320 x 224, the image 10 x 10"):
        archive.replace(4, Image.new("RGB", (10, 10)))
    with pytest.raises(ValueError, match="24-bit"):
        archive.replace(4, numpy.zeros((frame.height, frame.width), numpy.uint8))
    with pytest.raises(ValueError, match="uint8"):
        archive.replace(4, numpy.zeros((frame.height, frame.width, 3), numpy.float32))
    with pytest.raises(TypeError):
        archive.replace(4, b"pixels")
    with pytest.raises(IndexError):
        archive.replace(len(archive), frame.to_pil())


def test_a_pickled_archive_keeps_the_pictures_it_is_to_save(sample, tmp_path):
    archive = ar2bmp.open(sample)
    archive.replace(4, numpy.zeros((224, 320, 3), numpy.uint8))
    archive.save(tmp_path / "EDITED.ARC")
    pickle.loads(pickle.dumps(archive)).save(tmp_path / "COPY.ARC")
    assert (tmp_path / "COPY.ARC").read_bytes() == (tmp_path / "EDITED.ARC").read_bytes()
    assert (tmp_path / "EDITED.ARC").read_bytes() != sample.read_bytes()


@pytest.mark.skipif(fcntl is None, reason="no flock on this host")
def test_a_save_while_another_put_holds_the_lock_writes_nothing(sample):
    # The lock a put of the program holds: flock on SAMPLE.ARC.ar2bmp-lock.
    archive = ar2bmp.open(sample)
    before = sample.read_bytes()
    archive.replace(4, numpy.zeros((224, 320, 3), numpy.uint8))
    lock = sample.parent / "SAMPLE.ARC.ar2bmp-lock"
    with open(lock, "w") as held:
        held.write("4242\n")
        held.flush()
        fcntl.flock(held, fcntl.LOCK_EX)
        with pytest.raises(ar2bmp.PutError, match=r"another --put is writing it \(.*"
                           r"SAMPLE.ARC.ar2bmp-lock is held by process 4242\)"):
            archive.save(sample)
        assert sample.read_bytes() == before
    lock.unlink()
    archive.save(sample)  # once the other has ended
    assert sample.read_bytes() != before and leftovers(sample.parent) == []


def test_a_file_changed_since_it_was_read_is_not_replaced(sample):
    archive = ar2bmp.open(sample)
    archive.replace(4, numpy.zeros((224, 320, 3), numpy.uint8))
    theirs = sample.read_bytes() + b"\0"  # another program's write, after open()
    sample.write_bytes(theirs)
    with pytest.raises(ar2bmp.PutError, match="changed while this --put ran"):
        archive.save(sample)
    assert sample.read_bytes() == theirs and leftovers(sample.parent) == []
    again = ar2bmp.open(sample.parent / "SAMPLE.ARC")
    again.replace(4, numpy.zeros((224, 320, 3), numpy.uint8))
    again.save(sample)  # read as it is now: it goes in, and again from the same object
    again.replace(4, numpy.ones((224, 320, 3), numpy.uint8) * 8)
    again.save(sample)


def test_what_a_killed_put_left_is_removed_with_a_warning(sample):
    (sample.parent / "SAMPLE.ARC.ar2bmp-lock").write_bytes(b"4242\n")
    (sample.parent / "SAMPLE.ARC.ar2bmp-new-4242-1").write_bytes(b"half")
    archive = ar2bmp.open(sample)
    archive.replace(4, numpy.zeros((224, 320, 3), numpy.uint8))
    with pytest.warns(RuntimeWarning) as said:
        archive.save(sample)
    assert [str(w.message) for w in said] == [
        f"{sample}.ar2bmp-lock: taken over: left by process 4242, a --put that was ended "
        "before it was done",
        f"{sample}.ar2bmp-new-4242-1: removed: the new archive of a --put that was ended "
        "before it was done"]
    assert leftovers(sample.parent) == []


@pytest.mark.skipif(not hasattr(os, "mkfifo"), reason="no FIFOs on this host")
def test_a_target_that_is_not_a_regular_file_is_refused(sample, tmp_path):
    # Renamed over, a FIFO or a device (/dev/full, as root) would be gone, a file in its place.
    archive = ar2bmp.open(sample)
    archive.replace(4, numpy.zeros((224, 320, 3), numpy.uint8))
    fifo = tmp_path / "FIFO.ARC"
    os.mkfifo(fifo)
    with pytest.raises(OSError, match="not a regular file"):
        archive.save(fifo)
    assert stat.S_ISFIFO(os.lstat(fifo).st_mode)
    assert leftovers(tmp_path) == []


@pytest.mark.parametrize("where, error", [
    ("DIR.ARC", IsADirectoryError),          # a directory stands there
    ("NONE/SAMPLE.ARC", FileNotFoundError),  # its directory does not exist
])
def test_a_save_that_cannot_be_made_names_the_file_asked_for(sample, tmp_path, where, error):
    (tmp_path / "DIR.ARC").mkdir()
    archive = ar2bmp.open(sample)
    target = tmp_path / where
    with pytest.raises(error) as raised:
        archive.save(target)
    assert raised.value.filename == str(target)
    assert leftovers(tmp_path) == [] and (tmp_path / "DIR.ARC").is_dir()
