"""The Python module's speed: opening every archive of a corpus and converting every picture
with to_pil(), bmp_bytes() or png_bytes(), on one thread and on THREADS threads (each thread
takes whole archives), and on one thread against `ar2bmp -j 1` extracting the same corpus to
bitmaps. The sides alternate; medians and ranges of RUNS runs.
Usage: VENV/bin/python bench/python_bench.py PROGRAM CORPUS_DIR [RUNS] [THREADS]"""

import os
import statistics
import subprocess
import sys
import tempfile
import time
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

import ar2bmp

CONVERSIONS = {
    "to_pil": lambda p: p.to_pil(),
    "bmp_bytes": lambda p: p.bmp_bytes(),
    "png_bytes": lambda p: p.png_bytes(),
}


def program_time(program, archives):
    with tempfile.TemporaryDirectory() as out:
        start = time.perf_counter()
        subprocess.run([program, "-j", "1", "-o", out, *archives], check=True,
                       stdout=subprocess.DEVNULL)
        return time.perf_counter() - start


def convert_archive(path, convert):
    count = 0
    for picture in ar2bmp.open(path):
        if not picture.refused and picture.width and picture.height:
            convert(picture)
            count += 1
    return count


def module_time(archives, convert, threads):
    start = time.perf_counter()
    if threads == 1:
        pictures = sum(convert_archive(a, convert) for a in archives)
    else:
        with ThreadPoolExecutor(threads) as pool:
            pictures = sum(pool.map(lambda a: convert_archive(a, convert), archives))
    return time.perf_counter() - start, pictures


def figures(times):
    return f"{statistics.median(times):.3f} s (range {min(times):.3f}-{max(times):.3f})"


def main():
    program, corpus = sys.argv[1], Path(sys.argv[2])
    runs = int(sys.argv[3]) if len(sys.argv) > 3 else 7
    threads = int(sys.argv[4]) if len(sys.argv) > 4 else 8
    archives = sorted(str(p) for p in corpus.glob("*.ARC"))
    tool = []
    one = {name: [] for name in CONVERSIONS}
    many = {name: [] for name in CONVERSIONS}
    for _ in range(runs):
        os.sync()
        tool.append(program_time(program, archives))
        for name, convert in CONVERSIONS.items():
            seconds, pictures = module_time(archives, convert, 1)
            one[name].append(seconds)
            many[name].append(module_time(archives, convert, threads)[0])
    print(f"{len(archives)} archives, {pictures} pictures, {threads} threads, {runs} runs")
    print(f"ar2bmp -j 1 to bitmaps: {figures(tool)}")
    for name in CONVERSIONS:
        speedups = [a / b for a, b in zip(one[name], many[name])]
        print(f"open + {name}: 1 thread {figures(one[name])}; {threads} threads "
              f"{figures(many[name])}; speed-up {statistics.median(speedups):.2f} "
              f"(range {min(speedups):.2f}-{max(speedups):.2f})")
    ratio = statistics.median(one["to_pil"]) / statistics.median(tool)
    print(f"open + to_pil on 1 thread / ar2bmp -j 1: {ratio:.2f}")


main()
