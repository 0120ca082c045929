"""python -m ar2bmp is the program (its code, built into the module): the same standard output,
standard error, files and exit status, for runs, listings, puts, mistakes and bad command
lines."""

import os
import shutil
import subprocess
import sys

import pytest

import ar2bmp

# Each case: the arguments after the program, in a directory holding the fixture archives
# (and the extra files the case names). Every case that writes files names -o: the program's
# own directory, its default, is the module's current directory.
CASES = [
    ["-o", "out", "KINDS.ARC", "EDGES.AR2"],
    ["-o", "out", "-f", "png", "*.ar?"],
    ["-oout", "-fPNG", "--", "LARGE.arc"],
    ["--output=out/deeper", "SAMPLE.ARC", "missing.ARC", "nothing*.ARC"],
    ["-o", "out", "nosuch.ARC"],
    ["-l", "*"],
    ["--list", "--format", "png", "EDGES.AR2", "KINDS.ARC"],
    ["-l", "--json", "*.AR2", "caf\udce9 \"q\".ARC"],
    ["-o", "out", "BIG.ARC", "KINDS.ARC"],
    ["-o", "out", "dir.ARC", "fifo.ARC", "KINDS.ARC"],
    ["-o", "clash", "KINDS.ARC"],
    ["-o", "file/out", "KINDS.ARC"],
    ["-o", "out", "--html", "-j", "2", "KINDS.ARC", "SAMPLE.ARC"],
    ["--put", "SAMPLE.ARC", "--dry-run", "0=KINDS.ARC"],
    ["-x", "KINDS.ARC"],
    ["--output"],
    ["--json", "KINDS.ARC"],
    ["--help"],
    ["--version"],
]


def workspace(root, fixtures):
    root.mkdir()
    for archive in fixtures.iterdir():
        shutil.copy(archive, root / archive.name)
    shutil.copy(fixtures / "KINDS.ARC", os.path.join(os.fsencode(root), b"caf\xe9 \"q\".ARC"))
    (root / "BIG.ARC").write_bytes(bytes(ar2bmp.ARCHIVE_CAPACITY + 1))
    (root / "dir.ARC").mkdir()
    os.mkfifo(root / "fifo.ARC")
    (root / "clash").mkdir()
    (root / "clash" / "KINDS03.BMP").mkdir()  # a file that cannot be made
    (root / "file").write_bytes(b"not a directory")
    return root


def files_in(directory):
    found = {}
    for top, _, names in os.walk(directory):
        for name in names:
            path = os.path.join(top, name)
            if os.path.isfile(path):
                found[os.path.relpath(path, directory)] = open(path, "rb").read()
    return found


# The streams as a user's interpreter has them: buffered, whatever the test runner's are.
ENVIRONMENT = {k: v for k, v in os.environ.items() if k != "PYTHONUNBUFFERED"}


def run(command, cwd):
    return subprocess.run(command, cwd=cwd, capture_output=True, stdin=subprocess.DEVNULL,
                          env=ENVIRONMENT)


@pytest.mark.parametrize("arguments", CASES, ids=" ".join)
def test_the_same_as_the_program(program, fixtures, tmp_path, arguments):
    ours = workspace(tmp_path / "module", fixtures)
    theirs = workspace(tmp_path / "program", fixtures)
    module = run([sys.executable, "-m", "ar2bmp", *arguments], ours)
    tool = run([str(program), *arguments], theirs)
    assert (module.returncode, module.stdout, module.stderr) == \
        (tool.returncode, tool.stdout, tool.stderr)
    assert files_in(ours) == files_in(theirs)


# Standard streams that cannot be written or are closed, as shell redirections: a failed
# standard output ends the run as it ends the program's. Both run with -j 1, since with more
# jobs a later archive may already have begun when the failure is seen, and is then finished.
STREAM_CASES = [
    (">/dev/full", ["-l", "KINDS.ARC"]),
    (">/dev/full", ["-o", "out", "SAMPLE.ARC", "KINDS.ARC"]),
    (">/dev/full", ["--version"]),
    ("2>/dev/full", ["-o", "out", "-f", "png", "EDGES.AR2"]),
    (">&-", ["-l", "KINDS.ARC"]),
    ("2>&-", ["-o", "out", "-f", "png", "EDGES.AR2", "BIG.ARC"]),
    ("2>/dev/full", ["-x", "KINDS.ARC"]),
    (">/dev/full 2>/dev/full", ["-o", "out", "SAMPLE.ARC", "BIG.ARC"]),
]


@pytest.mark.parametrize("redirection, arguments", STREAM_CASES,
                         ids=[" ".join([r, *a]) for r, a in STREAM_CASES])
def test_failed_and_closed_streams_end_as_the_programs_do(program, fixtures, tmp_path,
                                                          redirection, arguments):
    ours = workspace(tmp_path / "module", fixtures)
    theirs = workspace(tmp_path / "program", fixtures)
    shell = ["sh", "-c", f'exec "$@" {redirection}', "sh"]
    module = run(shell + [sys.executable, "-m", "ar2bmp", "-j", "1", *arguments], ours)
    tool = run(shell + [str(program), "-j", "1", *arguments], theirs)
    assert (module.returncode, module.stdout, module.stderr) == \
        (tool.returncode, tool.stdout, tool.stderr)
    assert files_in(ours) == files_in(theirs)
