#!/usr/bin/env bash
# PNG output against the way people do it without it: extract bitmaps, then convert each with
# Pillow (Image.open(bmp).save(png), one Python process for all). On the COUNT-archive corpus
# of make_corpus (default 64), or on the archives of DIRECTORY (such as make_image_corpus.py
# writes), it takes the median of RUNS (default 5) runs of each of: ar2bmp -f png at the
# default jobs, ar2bmp -f png -j 1, ar2bmp (bitmaps) followed by the Pillow conversion. It
# prints the times, the ratios, and the total PNG bytes of both ways.
# Usage: bench/png_vs_pillow.sh [COUNT | DIRECTORY]   environment: RUNS, BENCH_DIR
set -euo pipefail
cd "$(dirname "$0")/.."
count=${1:-64}
runs=${RUNS:-5}
root=${BENCH_DIR:-$PWD/build/bench-data}
python=/usr/bin/python3
cmake --preset bench >/dev/null
cmake --build --preset bench --target ar2bmp make_corpus >/dev/null
bin=$PWD/build/bench
if [ -d "$count" ]; then
    corpus=$(cd "$count" && pwd)
    count=$(basename "$corpus")
else
    corpus=$root/corpus-$count
    if [ ! -f "$corpus/.complete" ]; then
        rm -rf "$corpus" && mkdir -p "$corpus"
        "$bin/bench/make_corpus" "$corpus" "$count"
        touch "$corpus/.complete"
    fi
fi
archives=("$corpus"/*.ARC)
work=$root/png-$count
rm -rf "$work" && mkdir -p "$work/ours" "$work/pillow"
now() { date +%s.%N; }
median() { sort -g | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }
convert='
import sys
from pathlib import Path
from PIL import Image
for bmp in sorted(Path(sys.argv[1]).glob("*.BMP")):
    Image.open(bmp).save(bmp.with_suffix(".png"))
'
ours=() ours1=() theirs=()
for _ in $(seq "$runs"); do
    # Every run writes into an empty directory, as the Pillow side does: replacing files is
    # slower on ext4, which starts writing a file back when it replaces another.
    rm -f "$work/ours"/*
    sync; t0=$(now); "$bin/ar2bmp" -f png -o "$work/ours" "${archives[@]}" >/dev/null; t1=$(now)
    ours+=("$(echo "$t1 - $t0" | bc -l)")
    rm -f "$work/ours"/*
    sync; t0=$(now); "$bin/ar2bmp" -j 1 -f png -o "$work/ours" "${archives[@]}" >/dev/null; t1=$(now)
    ours1+=("$(echo "$t1 - $t0" | bc -l)")
    rm -f "$work/pillow"/*
    sync; t0=$(now)
    "$bin/ar2bmp" -o "$work/pillow" "${archives[@]}" >/dev/null
    "$python" -c "$convert" "$work/pillow"
    t1=$(now)
    theirs+=("$(echo "$t1 - $t0" | bc -l)")
done
a=$(printf '%s\n' "${ours[@]}" | median)
b=$(printf '%s\n' "${ours1[@]}" | median)
c=$(printf '%s\n' "${theirs[@]}" | median)
size_ours=$(cat "$work/ours"/*.PNG | wc -c)
size_pillow=$(cat "$work/pillow"/*.png | wc -c)
printf 'archives %d, pictures %d\n' "${#archives[@]}" "$(ls "$work/ours" | wc -l)"
printf 'ar2bmp -f png (default jobs)   %8.3f s   %5.3f of the time of bitmaps + Pillow\n' "$a" "$(echo "$a / $c" | bc -l)"
printf 'ar2bmp -f png -j 1             %8.3f s   %5.3f\n' "$b" "$(echo "$b / $c" | bc -l)"
printf 'ar2bmp, then Pillow            %8.3f s\n' "$c"
printf 'PNG bytes: ar2bmp %d, Pillow %d (%.3f)\n' "$size_ours" "$size_pillow" "$(echo "$size_ours / $size_pillow" | bc -l)"
