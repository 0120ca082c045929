#!/usr/bin/env bash
# End-to-end benchmark: the tool against the I/O floor on the same archives, side by side.
# For each corpus size (default 16 64 256 archives of about 2.8 MB) it makes the corpus,
# runs ar2bmp once to learn its outputs, then alternates RUNS timed runs of ar2bmp and of
# io_floor (which reads every archive whole and writes files of the same count and sizes
# into the same directory), and prints the median times, their ratio, the output rate and
# ar2bmp's peak resident memory.
# Usage: bench/e2e.sh [COUNT...]   environment: RUNS (default 11), BENCH_DIR (default
# build/bench-data).
set -euo pipefail
cd "$(dirname "$0")/.."
counts=("$@")
[ ${#counts[@]} -gt 0 ] || counts=(16 64 256)
runs=${RUNS:-11}
root=${BENCH_DIR:-$PWD/build/bench-data}
cmake --preset bench >/dev/null
cmake --build --preset bench --target ar2bmp make_corpus io_floor >/dev/null
bin=$PWD/build/bench

now() { date +%s.%N; }
median() { sort -g | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }

printf '%8s %10s %10s %7s %10s %10s\n' archives tool_s floor_s ratio out_MB/s peak_KiB
for count in "${counts[@]}"; do
    corpus=$root/corpus-$count
    out=$root/out-$count
    if [ ! -f "$corpus/.complete" ]; then
        rm -rf "$corpus" && mkdir -p "$corpus"
        "$bin/bench/make_corpus" "$corpus" "$count"
        touch "$corpus/.complete"
    fi
    rm -rf "$out" && mkdir -p "$out"
    cp "$bin/ar2bmp" "$out/ar2bmp"
    archives=("$corpus"/*.ARC)
    "$out/ar2bmp" "${archives[@]}" >/dev/null
    (cd "$out" && find . -maxdepth 1 -name '*.BMP' -printf '%f %s\n' | sort) >"$out/manifest"
    bytes=$(awk '{s += $2} END {print s}' "$out/manifest")
    # Both then overwrite files that exist, as a repeated extraction does.
    "$bin/bench/io_floor" "$out/manifest" "${archives[@]}" >/dev/null
    tool_times=() floor_times=()
    for _ in $(seq "$runs"); do
        # Each timed run starts with no writeback pending from the one before it.
        sync; t0=$(now); "$out/ar2bmp" "${archives[@]}" >/dev/null; t1=$(now)
        sync; t2=$(now); "$bin/bench/io_floor" "$out/manifest" "${archives[@]}" >/dev/null; t3=$(now)
        tool_times+=("$(echo "$t1 - $t0" | bc -l)")
        floor_times+=("$(echo "$t3 - $t2" | bc -l)")
    done
    tool=$(printf '%s\n' "${tool_times[@]}" | median)
    floor=$(printf '%s\n' "${floor_times[@]}" | median)
    peak=$( { /usr/bin/time -v "$out/ar2bmp" "${archives[@]}" >/dev/null; } 2>&1 |
        awk -F: '/Maximum resident set size/ {gsub(/ /, "", $2); print $2}')
    printf '%8d %10.3f %10.3f %7.3f %10.1f %10d\n' "$count" "$tool" "$floor" \
        "$(echo "$tool / $floor" | bc -l)" "$(echo "$bytes / 1000000 / $tool" | bc -l)" "$peak"
    rm -f "$out"/floor-*
done
