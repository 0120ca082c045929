"""python -m ar2bmp: the program's extraction and listing on the module, with its messages and
exit statuses: 0 when every archive is done, 1 after a failure (which ends the run), 2 for a
bad command line.

Each ARCHIVE is a path whose last component may hold the wildcards "*" and "?" (letter case
ignored, matches in byte order of their names); directories that match are passed over. Every
path is listed before the first archive is read. Files go into -o DIR (made with its parents),
else into the current directory, and appear under their final names only when complete.
"""

import errno
import os
import stat
import sys
import tempfile
from typing import BinaryIO, List, NamedTuple, Optional, Sequence, TextIO, Tuple

from . import _core
from ._archive import Archive, Picture
from ._errors import ArchiveError
from ._source import read_file

PROGRAM = "ar2bmp"
USAGE = "usage: python -m ar2bmp [OPTION]... [--] ARCHIVE..."
HELP = USAGE + """
Writes every picture of .AR2 and .ARC archives as a BMP file (or PNG), as ar2bmp does.
ARCHIVE is a path whose last component may hold the wildcards "*" and "?".

  -o, --output DIR     write the files into DIR, made if missing, instead of
                       the current directory
  -f, --format FORMAT  bmp (the default) or png
  -l, --list           write no files; list every picture of each archive
      --json           with --list: one JSON object per picture (JSON Lines)
  -h, --help           print this help and exit
  -V, --version        print the version and exit

Exit status: 0 when every archive is done, 1 after a failure, 2 for a bad
command line.
"""
SEPARATORS = b"\\:/"
EMPTY_PNG = "a PNG cannot have a width or height of 0"


class UsageError(Exception):
    pass


class Options(NamedTuple):
    output: Optional[bytes]
    png: bool
    listing: Optional[str]  # None, "text" or "json"
    inputs: List[bytes]


# The program's options that the module has, in the order its help lists them: long name,
# short letter (or None), whether it takes a value.
OPTIONS = [("output", "o", True), ("format", "f", True), ("list", "l", False),
           ("json", None, False), ("help", "h", False), ("version", "V", False)]
TAKES_VALUE = {name: value for name, _, value in OPTIONS}
SHORT = {letter: name for name, letter, _ in OPTIONS if letter}


class _Settings:
    """What the options say, before it is checked as a whole."""

    def __init__(self) -> None:
        self.output: Optional[bytes] = None
        self.png = self.list = self.json = self.help = self.version = False


def _apply(settings: _Settings, name: str, value: str) -> None:
    """Takes one option as it is read, as the program does: a bad value is the problem even
    when a later argument has one too."""
    if name == "output":
        if not value:
            raise UsageError("invalid argument '' for '--output' (a directory name)")
        settings.output = os.fsencode(value)
    elif name == "format":
        # ASCII letters only are folded, as the program folds them.
        lower = value.translate({c: c | 0x20 for c in range(ord("A"), ord("Z") + 1)})
        if lower not in ("bmp", "png"):
            raise UsageError(f"invalid argument '{value}' for '--format' (bmp or png)")
        settings.png = lower == "png"
    else:
        setattr(settings, name, True)


def _take_long(settings: _Settings, argument: str, arguments: Sequence[str], i: int) -> int:
    """Reads "--name" or "--name=value" (any unambiguous prefix of a name); returns the index
    of the next argument."""
    name, equals, value = argument[2:].partition("=")
    matches = [name] if name in TAKES_VALUE else [n for n, _, _ in OPTIONS if n.startswith(name)]
    if not matches:
        raise UsageError(f"unrecognized option '{argument}'")
    if len(matches) > 1:
        raise UsageError(f"option '--{name}' is ambiguous; possibilities:"
                         + "".join(f" '--{n}'" for n in matches))
    full = matches[0]
    if not TAKES_VALUE[full]:
        if equals:
            raise UsageError(f"option '--{full}' doesn't allow an argument")
        _apply(settings, full, "")
        return i
    if not equals:
        if i == len(arguments):
            raise UsageError(f"option '--{full}' requires an argument")
        value = arguments[i]
        i += 1
    _apply(settings, full, value)
    return i


def _take_short(settings: _Settings, argument: str, arguments: Sequence[str], i: int) -> int:
    """Reads a group of short options ("-l", "-lf png", "-lfpng"); returns the index of the
    next argument."""
    for k, letter in enumerate(argument[1:], 1):
        if letter not in SHORT:
            # A letter outside ASCII is shown with the rest of the argument.
            shown = argument[k:] if ord(letter) >= 0x80 else letter
            raise UsageError(f"unrecognized option '-{shown}'")
        name = SHORT[letter]
        if not TAKES_VALUE[name]:
            _apply(settings, name, "")
            continue
        if k + 1 < len(argument):
            _apply(settings, name, argument[k + 1:])
        elif i == len(arguments):
            raise UsageError(f"option '-{letter}' requires an argument")
        else:
            _apply(settings, name, arguments[i])
            i += 1
        break
    return i


def parse(arguments: Sequence[str], out: "Output") -> Optional[Options]:
    """The options, or None when --help or --version was answered on out. Raises UsageError
    with the program's message. The options are read as getopt_long reads them: "--", or the
    first argument that does not start with "-" (or is "-" alone), ends them."""
    settings = _Settings()
    i = 0
    while i < len(arguments):
        argument = arguments[i]
        if argument == "--":
            i += 1
            break
        if len(argument) < 2 or not argument.startswith("-"):
            break
        take = _take_long if argument.startswith("--") else _take_short
        i = take(settings, argument, arguments, i + 1)
    if settings.help:
        out.write_text(HELP)
        return None
    if settings.version:
        out.write_text(f"{PROGRAM} {_core.__version__}\n")
        return None
    if settings.json and not settings.list:
        raise UsageError("option '--json' needs '--list'")
    inputs = [os.fsencode(a) for a in arguments[i:]]
    if not inputs:
        raise UsageError("no archive given")
    listing = ("json" if settings.json else "text") if settings.list else None
    return Options(settings.output, settings.png, listing, inputs)


# --- Finding the archives --------------------------------------------------------------


class Job(NamedTuple):
    path: bytes  # as printed
    name: bytes  # its file name, which names the pictures
    problem: bytes  # a note that takes its place, or b""
    ends_run: bool


def _fold(data: bytes) -> bytes:
    return data.upper()  # ASCII letters only: bytes.upper() leaves the others as they are


def wildcard_match(pattern: bytes, name: bytes) -> bool:
    """"*" any run of bytes, "?" any one byte, letters in either case."""
    pattern, name = _fold(pattern), _fold(name)
    p = n = 0
    star, star_name = -1, 0
    while n < len(name):
        if p < len(pattern) and pattern[p:p + 1] == b"*":
            star, star_name = p, n
            p += 1
        elif p < len(pattern) and (pattern[p:p + 1] in (b"?", name[n:n + 1])):
            p += 1
            n += 1
        elif star >= 0:
            p = star + 1
            star_name += 1
            n = star_name
        else:
            return False
    return pattern[p:].strip(b"*") == b""


def _cut(path: bytes) -> int:
    return max(path.rfind(bytes([c])) for c in SEPARATORS) + 1


def _kind(path: bytes) -> Tuple[bool, bool]:
    """(is a directory, is a regular file), following links."""
    try:
        mode = os.stat(path).st_mode
    except OSError:
        return False, False
    return stat.S_ISDIR(mode), stat.S_ISREG(mode)


def _job(path: bytes, name: bytes) -> Optional[Job]:
    directory, regular = _kind(path)
    if directory:
        return None
    problem = b"" if regular else PROGRAM.encode() + b": " + path + b": skipped: not a regular file\n"
    return Job(path, name, problem, False)


def find(pattern_path: bytes) -> List[Job]:
    cut = _cut(pattern_path)
    directory, pattern = pattern_path[:cut], pattern_path[cut:]
    if pattern and b"*" not in pattern and b"?" not in pattern:
        try:
            os.lstat(pattern_path)
            job = _job(pattern_path, pattern)
            return [job] if job else []
        except OSError as e:
            if e.errno not in (errno.ENOENT, errno.ENOTDIR):
                message = f"{PROGRAM}: {os.fsdecode(pattern_path)}: {os.strerror(e.errno or 0)}\n"
                return [Job(pattern_path, pattern, os.fsencode(message), True)]
        # No file of that exact name: the listing finds it in another letter case.
    listed = directory or b"."
    try:
        names = sorted(n for n in os.listdir(listed) if wildcard_match(pattern, n))
    except OSError as e:
        if e.errno in (errno.ENOENT, errno.ENOTDIR):
            return []
        message = f"{PROGRAM}: cannot list {os.fsdecode(listed)}: {os.strerror(e.errno or 0)}\n"
        return [Job(pattern_path, pattern, os.fsencode(message), True)]
    return [job for job in (_job(directory + n, n) for n in names) if job]


# --- One archive's work ------------------------------------------------------------------


class Outcome:
    def __init__(self) -> None:
        self.listing: List[bytes] = []
        self.notes: List[bytes] = []
        self.failure = b""


def _offset(offset: int) -> str:
    return f"{offset} (0x{offset:X})"


def _utf8_replaced(data: bytes) -> str:
    # Every byte that is not part of a valid UTF-8 sequence becomes one U+FFFD.
    return data.decode("utf-8", "ar2bmp-each-byte")


def _each_byte(error: UnicodeError) -> Tuple[str, int]:
    assert isinstance(error, UnicodeDecodeError)
    return "\ufffd", error.start + 1


def json_string(text: str) -> str:
    out = ['"']
    for c in text:
        if c in '"\\':
            out.append("\\" + c)
        elif ord(c) < 0x20:
            out.append(f"\\u{ord(c):04X}")
        else:
            out.append(c)
    out.append('"')
    return "".join(out)


def _not_written(picture: Picture, png: bool) -> Optional[str]:
    if picture.reason is not None:
        return picture.reason
    if png and (picture.width == 0 or picture.height == 0):
        return EMPTY_PNG
    return None


def _file_name(picture: Picture, png: bool) -> bytes:
    name = os.fsencode(picture.name)
    return name[:-4] + b".PNG" if png else name


def list_line(job: Job, picture: Picture, options: Options) -> bytes:
    name = _file_name(picture, options.png)
    reason = _not_written(picture, options.png)
    if options.listing == "json":
        line = (f'{{"archive": {json_string(_utf8_replaced(job.path))}, '
                f'"number": {picture.number}, '
                f'"name": {json_string(_utf8_replaced(name))}, "kind": "{picture.kind}", '
                f'"offset": {picture.offset}, "width": {picture.width}, '
                f'"height": {picture.height}, "bits": {picture.bits}')
        if picture.kind in ("compressed", "container"):
            line += f', "used": {picture.used}, "room": {picture.room}'
        line += f', "written": {"true" if reason is None else "false"}'
        if reason is not None:
            line += f', "reason": {json_string(reason)}'
        return (line + "}\n").encode()
    figures = (f"  {picture.kind:<10} {picture.width:5} x {picture.height:<5} "
               f"{picture.bits:2} bits  offset {_offset(picture.offset)}")
    if reason is not None:
        figures += f"  not written: {reason}"
    return b"  " + name + figures.encode() + b"\n"


def write_file(target: bytes, data: bytes, bits: int) -> bytes:
    """Writes data under target, complete or not at all; the failure message, or b""."""
    # The two writers of the first program had two texts; both are kept.
    cannot_create = (b"file create error![" if bits == 24 else b"file create errror.[") + \
        target + b"]\n"
    try:
        fd, temporary = tempfile.mkstemp(prefix=b"." + os.path.basename(target) + b".",
                                         suffix=b".part", dir=os.path.dirname(target) or b".")
    except OSError:
        return cannot_create
    failure = b"file write error![" + target + b"]\n"
    try:
        with os.fdopen(fd, "wb") as f:
            f.write(data)
        failure = cannot_create  # the name itself cannot be had (a directory holds it)
        os.replace(temporary, target)
        return b""
    except OSError:
        try:
            os.unlink(temporary)
        except OSError:
            pass
        return failure


def _read(path: bytes, outcome: Outcome) -> Optional[bytes]:
    try:
        # Without waiting for a writer, should a FIFO have taken the file's place.
        fd = os.open(path, os.O_RDONLY | getattr(os, "O_NONBLOCK", 0) | getattr(os, "O_BINARY", 0))
    except OSError:
        outcome.failure = b"file open error![" + path + b"]\n"
        return None
    with os.fdopen(fd, "rb", buffering=0) as f:
        if not stat.S_ISREG(os.fstat(fd).st_mode):
            outcome.failure = b"file open error![" + path + b"]\n"
            return None
        try:
            return read_file(f, path)
        except ArchiveError:
            outcome.notes.append(PROGRAM.encode() + b": " + path +
                                 b": skipped: larger than 2867200 bytes\n")
        except OSError:
            outcome.failure = b"file read error![" + path + b"]\n"
    return None


def run_job(job: Job, options: Options, output_dir: bytes) -> Outcome:
    outcome = Outcome()
    if job.problem:
        outcome.notes.append(job.problem)
        return outcome
    data = _read(job.path, outcome)
    if data is None:
        return outcome
    archive = Archive(data, job.name)
    for picture in archive:
        if options.listing is not None:
            outcome.listing.append(list_line(job, picture, options))
            continue
        reason = _not_written(picture, options.png)
        if reason is not None:
            outcome.notes.append(PROGRAM.encode() + b": " + job.path + b": picture at offset " +
                                 f"{_offset(picture.offset)} not written: {reason}\n".encode())
            continue
        data = picture.png_bytes() if options.png else picture.bmp_bytes()
        outcome.failure = write_file(output_dir + _file_name(picture, options.png), data,
                                     picture.bits)
        if outcome.failure:
            break
    return outcome


# --- The run -----------------------------------------------------------------------------


def _write(stream: BinaryIO, data: bytes) -> None:
    stream.write(data)
    stream.flush()


class Output:
    """A standard stream as the program keeps it: the first failed write is remembered, not
    raised. On standard output it ends the run as a failure, which main names; on standard
    error it changes nothing. A stream closed when the interpreter started (None) takes
    everything and keeps nothing, as the program's, which it opens on /dev/null."""

    def __init__(self, text: Optional[TextIO]) -> None:
        self.text = text
        self.stream: Optional[BinaryIO] = text.buffer if text is not None else None
        self.error: Optional[OSError] = None

    def write(self, data: bytes) -> None:
        if self.error is None and self.stream is not None:
            try:
                _write(self.stream, data)
            except OSError as e:
                self.error = e

    def write_text(self, text: str) -> None:
        """text in the stream's own encoding and line ends."""
        if self.error is None and self.text is not None:
            try:
                self.text.write(text)
                self.text.flush()
            except OSError as e:
                self.error = e

    def let_go(self) -> None:
        """After a failed write the stream's buffer still holds what did not go out, and the
        interpreter flushes it again as it exits: that would fail once more and end the
        process with status 120. The stream's descriptor is put on /dev/null instead."""
        if self.error is None or self.stream is None:
            return
        null = os.open(os.devnull, os.O_WRONLY)
        os.dup2(null, self.stream.fileno())
        os.close(null)


def run(options: Options, out: Output, err: Output) -> int:
    output_dir = b""
    if options.output is not None:
        try:
            os.makedirs(options.output, exist_ok=True)
            if not os.path.isdir(options.output):
                raise NotADirectoryError(errno.ENOTDIR, "not a directory")
        except OSError as e:
            err.write(f"{PROGRAM}: cannot make the output directory "
                      f"{os.fsdecode(options.output)}: {e.strerror}\n".encode(
                          "utf-8", "surrogateescape"))
            return 1
        output_dir = options.output
        if output_dir[-1:] not in (b"/", b"\\", b":"):
            output_dir += os.sep.encode()
    jobs: List[Job] = []
    for pattern_path in options.inputs:
        jobs += find(pattern_path)
        if jobs and jobs[-1].ends_run:
            break
    for job in jobs:
        if options.listing != "json" and not job.problem:
            out.write(job.path + b"\n")
        # An archive whose path line could not be written is still done, as the program
        # finishes the one it began; no later one is started.
        outcome = run_job(job, options, output_dir)
        if out.error is None and outcome.listing:
            out.write(b"".join(outcome.listing))
        if out.error is not None:
            return 1
        if outcome.notes:
            err.write(b"".join(outcome.notes))
        if outcome.failure:
            out.write(outcome.failure)
            return 1
        if job.ends_run:
            return 1
    return 0


def main(arguments: Optional[Sequence[str]] = None) -> int:
    """Runs the command line (sys.argv[1:] by default); returns the exit status."""
    import codecs

    codecs.register_error("ar2bmp-each-byte", _each_byte)
    out = Output(sys.stdout)
    err = Output(sys.stderr)
    try:
        return _main(sys.argv[1:] if arguments is None else arguments, out, err)
    finally:
        out.let_go()
        err.let_go()


def _main(arguments: Sequence[str], out: Output, err: Output) -> int:
    try:
        options = parse(arguments, out)
    except UsageError as e:
        err.write_text(f"{PROGRAM}: {e}\n{USAGE}   (python -m ar2bmp --help lists the "
                       "options)\n")
        return 2
    status = run(options, out, err) if options is not None else 0
    if out.error is None:
        return status
    err.write(f"{PROGRAM}: cannot write to standard output: "
              f"{os.strerror(out.error.errno or errno.EIO)}\n".encode())
    return status or 1
