#!/usr/bin/env bash
# --put against its floor: one edited picture put into a full-size archive (about 2.8 MB of the
# benchmark corpus), against put_floor, which copies the archive with a sync. The picture is
# the archive's largest palette picture (the most re-encoding work) with a few pixels changed,
# and, as a second case, a raw frame (overwritten in place). Each of RUNS alternating rounds
# copies the archive afresh (not timed), syncs, then times ar2bmp --put, and syncs and times
# put_floor. Prints the medians, the ratio put / floor and its range over the rounds.
# Usage: bench/put.sh   environment: RUNS (default 11), BENCH_DIR (default build/bench-data)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${RUNS:-11}
root=${BENCH_DIR:-$PWD/build/bench-data}
python=/usr/bin/python3
cmake --preset bench >/dev/null
cmake --build --preset bench --target ar2bmp make_corpus put_floor >/dev/null
bin=$PWD/build/bench
corpus=$root/corpus-16
if [ ! -f "$corpus/.complete" ]; then
    rm -rf "$corpus" && mkdir -p "$corpus"
    "$bin/bench/make_corpus" "$corpus" 16
    touch "$corpus/.complete"
fi
archive=$(ls "$corpus"/*.ARC | head -n 1)
work=$root/put
rm -rf "$work" && mkdir -p "$work/pictures"
"$bin/ar2bmp" -f png -o "$work/pictures" "$archive" >/dev/null
listing=$("$bin/ar2bmp" --list --json "$archive")
# The largest palette picture and the first raw frame, as NAME lines.
pick() {
    $python -c '
import json, sys
rows = [json.loads(l) for l in sys.stdin if l.strip()]
want = sys.argv[1]
if want == "palette":
    rows = [r for r in rows if r["bits"] != 24 and r["written"]]
    rows.sort(key=lambda r: -r["width"] * r["height"])
else:
    rows = [r for r in rows if r["kind"] == "raw"]
print(rows[0]["name"].rsplit(".", 1)[0] + ".PNG")' "$1" <<<"$listing"
}
# A few pixels of the picture changed to the colour (or index) of its first pixel.
edit() {
    $python -c '
import sys
from PIL import Image
img = Image.open(sys.argv[1])
img.load()
for x in range(0, min(img.width, 40)):
    img.putpixel((x, img.height // 2), img.getpixel((0, 0)))
img.save(sys.argv[1])' "$1"
}
now() { date +%s.%N; }
median() { sort -g | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }
timed() { sync; local t0; t0=$(now); "$@" >/dev/null; echo "$(now) - $t0" | bc -l; }

printf '%-9s %-14s %9s %9s %6s %13s\n' case picture put_s floor_s ratio ratio_range
for case in palette raw; do
    name=$(pick "$case")
    picture=$work/pictures/$name
    edit "$picture"
    target=$work/$(basename "$archive")
    p=() f=() r=()
    for _ in $(seq "$runs"); do
        cp "$archive" "$target"
        rm -f "$work/floor.ARC"
        tp=$(timed "$bin/ar2bmp" --put "$target" "$picture")
        tf=$(timed "$bin/bench/put_floor" "$archive" "$work/floor.ARC")
        p+=("$tp") f+=("$tf") r+=("$(echo "$tp / $tf" | bc -l)")
    done
    m() { printf '%s\n' "$@" | median; }
    low=$(printf '%s\n' "${r[@]}" | sort -g | head -n 1)
    high=$(printf '%s\n' "${r[@]}" | sort -g | tail -n 1)
    printf '%-9s %-14s %9.4f %9.4f %6.2f %6.2f-%-6.2f\n' "$case" "$name" "$(m "${p[@]}")" \
        "$(m "${f[@]}")" "$(echo "$(m "${p[@]}") / $(m "${f[@]}")" | bc -l)" "$low" "$high"
done
