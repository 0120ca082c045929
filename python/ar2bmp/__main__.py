"""python -m ar2bmp: the ar2bmp program itself, its own code built into the module, on the
command line given: its options, messages, files and exit statuses (ar2bmp --help). Without
-o, files go into the current directory."""

import os
import signal
import sys

from . import _core


def _null_for_closed_streams() -> None:
    # A standard stream closed at start is None here; the program would open the null device
    # on it, as the first thing it does, but Python has run since then. While its descriptor
    # is still free it gets the null device now, so that no file the program opens takes its
    # place and its messages.
    for fd, stream in ((0, sys.stdin), (1, sys.stdout), (2, sys.stderr)):
        if stream is not None:
            continue
        try:
            os.fstat(fd)
            continue  # taken meanwhile by a file of Python's own: left as it is
        except OSError:
            pass
        null = os.open(os.devnull, os.O_RDONLY if fd == 0 else os.O_WRONLY)
        if null != fd:
            os.dup2(null, fd)
            os.close(null)


def main() -> int:
    # Python ignores SIGPIPE for itself; the program is started with it at its default, so
    # that a closed pipe ends it as it ends the program.
    if hasattr(signal, "SIGPIPE"):
        signal.signal(signal.SIGPIPE, signal.SIG_DFL)
    _null_for_closed_streams()
    for stream in (sys.stdout, sys.stderr):
        if stream is not None:
            stream.flush()
    # Argument 0 without a directory: the program's own directory, the default for its
    # files, is the current one.
    return _core.run_program([b"ar2bmp"] + [os.fsencode(a) for a in sys.argv[1:]])


if __name__ == "__main__":
    sys.exit(main())
