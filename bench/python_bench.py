"""The Python module's speed against the program's own: converting every picture of a corpus
with to_pil() (open, decode, Pillow image) on one core, against ar2bmp -j 1 extracting the
same corpus to bitmaps. Median of RUNS runs each.
Usage: VENV/bin/python bench/python_bench.py PROGRAM CORPUS_DIR [RUNS]"""

import os
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import ar2bmp


def program_time(program, archives):
    with tempfile.TemporaryDirectory() as out:
        start = time.perf_counter()
        subprocess.run([program, "-j", "1", "-o", out, *archives], check=True,
                       stdout=subprocess.DEVNULL)
        return time.perf_counter() - start


def module_time(archives):
    start = time.perf_counter()
    pictures = 0
    for path in archives:
        for picture in ar2bmp.open(path):
            if not picture.refused:
                picture.to_pil()
                pictures += 1
    return time.perf_counter() - start, pictures


def main():
    program, corpus = sys.argv[1], Path(sys.argv[2])
    runs = int(sys.argv[3]) if len(sys.argv) > 3 else 7
    archives = sorted(str(p) for p in corpus.glob("*.ARC"))
    tool, module = [], []
    for _ in range(runs):
        os.sync()
        tool.append(program_time(program, archives))
        seconds, pictures = module_time(archives)
        module.append(seconds)
    t, m = statistics.median(tool), statistics.median(module)
    print(f"{len(archives)} archives, {pictures} pictures")
    print(f"ar2bmp -j 1 to bitmaps: {t:.3f} s (range {min(tool):.3f}-{max(tool):.3f})")
    print(f"to_pil() of every picture: {m:.3f} s (range {min(module):.3f}-{max(module):.3f})")
    print(f"ratio module / program: {m / t:.2f}")


main()
