"""The archives the studio's tests serve: fixture archives made afresh in a work folder."""

import os
import shutil
import subprocess


def fresh_archives(make_fixtures, work, names):
    """An empty work folder holding copies of the named fixture archives; their paths."""
    work = os.path.abspath(work)
    shutil.rmtree(work, ignore_errors=True)
    fixtures = os.path.join(work, "fixtures")
    os.makedirs(fixtures)
    subprocess.run([make_fixtures, fixtures], stdout=subprocess.DEVNULL, check=True)
    paths = [os.path.join(work, n) for n in names]
    for p in paths:
        shutil.copy(os.path.join(fixtures, os.path.basename(p)), p)
    return work, paths
