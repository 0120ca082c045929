#!/usr/bin/env bash
# The edit loop with ImageMagick on the 8 distinct archives of the benchmark corpus and the
# sample: see bench/edit_loop.py. Usage: bench/edit_loop.sh   environment: BENCH_DIR (default
# build/bench-data)
set -euo pipefail
cd "$(dirname "$0")/.."
root=${BENCH_DIR:-$PWD/build/bench-data}
cmake --preset bench >/dev/null
cmake --build --preset bench --target ar2bmp make_corpus >/dev/null
bin=$PWD/build/bench
corpus=$root/corpus-8
if [ ! -f "$corpus/.complete" ]; then
    rm -rf "$corpus" && mkdir -p "$corpus"
    "$bin/bench/make_corpus" "$corpus" 8
    touch "$corpus/.complete"
fi
# Debian's interpreter, which sees Debian's Pillow.
/usr/bin/python3 bench/edit_loop.py "$bin/ar2bmp" "$root/edit-loop" "$corpus"/*.ARC samples/SAMPLE.ARC
