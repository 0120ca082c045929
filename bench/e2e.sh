#!/usr/bin/env bash
# End-to-end benchmark: the tool against the I/O floor on the same archives, side by side, on
# one worker and on N (default: the processors available, at most 8).
# For each corpus size (default 16 64 256 archives of about 2.8 MB) it makes the corpus, runs
# ar2bmp once to learn its outputs, then alternates RUNS timed runs of ar2bmp -j 1, io_floor,
# ar2bmp -j N and io_floor -j N (which read every archive whole and write files of the same
# count and sizes into the same directory, on one thread or N), and prints the median times,
# the ratios tool / floor, the speed-up of -j N over -j 1, the output rate and ar2bmp's peak
# resident memory at -j 1 and -j N.
# Usage: bench/e2e.sh [COUNT...]   environment: RUNS (default 11), JOBS, BENCH_DIR (default
# build/bench-data).
set -euo pipefail
cd "$(dirname "$0")/.."
counts=("$@")
[ ${#counts[@]} -gt 0 ] || counts=(16 64 256)
runs=${RUNS:-11}
jobs=${JOBS:-$(nproc)}
[ "$jobs" -le 8 ] || jobs=8
root=${BENCH_DIR:-$PWD/build/bench-data}
cmake --preset bench >/dev/null
cmake --build --preset bench --target ar2bmp make_corpus io_floor >/dev/null
bin=$PWD/build/bench

now() { date +%s.%N; }
median() { sort -g | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }
timed() { sync; local t0; t0=$(now); "$@" >/dev/null; echo "$(now) - $t0" | bc -l; }
peak() { { /usr/bin/time -v "$@" >/dev/null; } 2>&1 |
    awk -F: '/Maximum resident set size/ {gsub(/ /, "", $2); print $2}'; }

echo "jobs: $jobs"
printf '%8s %9s %9s %6s %9s %9s %6s %8s %9s %9s %9s\n' archives tool1_s floor1_s ratio1 \
    toolN_s floorN_s ratioN speedup MB/s_N peak1_KiB peakN_KiB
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
    "$out/ar2bmp" -j 1 "${archives[@]}" >/dev/null
    (cd "$out" && find . -maxdepth 1 -name '*.BMP' -printf '%f %s\n' | sort) >"$out/manifest"
    bytes=$(awk '{s += $2} END {print s}' "$out/manifest")
    # All of them then overwrite files that exist, as a repeated extraction does.
    "$bin/bench/io_floor" "$out/manifest" "${archives[@]}" >/dev/null
    t1=() f1=() tn=() fn=()
    for _ in $(seq "$runs"); do
        t1+=("$(timed "$out/ar2bmp" -j 1 "${archives[@]}")")
        f1+=("$(timed "$bin/bench/io_floor" "$out/manifest" "${archives[@]}")")
        tn+=("$(timed "$out/ar2bmp" -j "$jobs" "${archives[@]}")")
        fn+=("$(timed "$bin/bench/io_floor" -j "$jobs" "$out/manifest" "${archives[@]}")")
    done
    m() { printf '%s\n' "$@" | median; }
    tool1=$(m "${t1[@]}") floor1=$(m "${f1[@]}") tooln=$(m "${tn[@]}") floorn=$(m "${fn[@]}")
    printf '%8d %9.3f %9.3f %6.3f %9.3f %9.3f %6.3f %8.2f %9.1f %9d %9d\n' "$count" "$tool1" \
        "$floor1" "$(echo "$tool1 / $floor1" | bc -l)" "$tooln" "$floorn" \
        "$(echo "$tooln / $floorn" | bc -l)" "$(echo "$tool1 / $tooln" | bc -l)" \
        "$(echo "$bytes / 1000000 / $tooln" | bc -l)" "$(peak "$out/ar2bmp" -j 1 "${archives[@]}")" \
        "$(peak "$out/ar2bmp" -j "$jobs" "${archives[@]}")"
    # Each run's tool / floor ratio, paired with the floor run beside it: their spread says
    # how noisy the machine was.
    ratios() { local -n a=$1 b=$2; for i in "${!a[@]}"; do echo "${a[$i]} / ${b[$i]}" | bc -l; done |
        sort -g | awk '{r[NR]=$1} END {printf "%.3f-%.3f (median %.3f)", r[1], r[NR], (NR % 2) ? r[(NR+1)/2] : (r[NR/2] + r[NR/2+1]) / 2}'; }
    printf '         pair ratios -j 1: %s, -j %d: %s\n' "$(ratios t1 f1)" "$jobs" "$(ratios tn fn)"
    rm -f "$out"/floor-*
done
