"""Shared fixtures: the built program and the fixture archives, both named by the test
command (AR2BMP_PROGRAM, AR2BMP_FIXTURES), and runs of the program that read back its files."""

import os
import shutil
import subprocess
from pathlib import Path

import pytest


def _required(variable):
    value = os.environ.get(variable)
    if not value:
        pytest.exit(f"{variable} is not set: run the suite through scripts/test-python", 2)
    return Path(value)


@pytest.fixture(scope="session")
def program():
    return _required("AR2BMP_PROGRAM")


@pytest.fixture(scope="session")
def fixtures():
    return _required("AR2BMP_FIXTURES")


def archives_in(directory):
    return sorted(p for p in directory.iterdir() if p.suffix.lower() in (".ar2", ".arc"))


class Runner:
    """Runs a copy of the program in its own directory, where its files land."""

    def __init__(self, program, directory):
        self.directory = directory
        self.program = directory / "ar2bmp"
        shutil.copy(program, self.program)

    def run(self, *arguments):
        done = subprocess.run([str(self.program), *map(str, arguments)], capture_output=True,
                              stdin=subprocess.DEVNULL)
        return done

    def written(self, extension):
        return {p.name: p for p in self.directory.iterdir() if p.suffix == extension}


@pytest.fixture
def runner(program, tmp_path):
    return Runner(program, tmp_path)


def in_threads(work, count):
    """Runs work(0) ... work(count - 1) on count threads at once."""
    import threading

    threads = [threading.Thread(target=work, args=(i,)) for i in range(count)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
