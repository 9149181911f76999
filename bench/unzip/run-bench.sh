#!/bin/sh
# Times cUnzip's extraction against Info-ZIP's unzip on the same archive, made from the files
# of the calibre package (about 100 MB, 3,500 files), and checks that both trees are the same.
# Usage: bench/unzip/run-bench.sh [runs]   (default 3; the best run of each counts)
set -eu

runs=${1:-3}
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${TAVREL_BENCH_BUILD:-$root/build-bench}
work=${TAVREL_BENCH_WORK:-$build/unzip-bench}

command -v unzip >/dev/null || { echo "needs Info-ZIP unzip (Debian package unzip)" >&2; exit 2; }
[ -d /usr/lib/calibre ] || { echo "needs the Debian package calibre" >&2; exit 2; }

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target bench_unzip -j2 >/dev/null

mkdir -p "$work"
archive=$work/calibre-bench.zip
[ -f "$archive" ] || python3 "$root/bench/unzip/make_archive.py" "$archive" \
    /usr/lib/calibre /usr/share/calibre

now() { date +%s%N; }
best_unzip=
best_ours=
i=0
while [ "$i" -lt "$runs" ]; do
    i=$((i + 1))
    rm -rf "$work/infozip" "$work/ours"
    sync
    t0=$(now); unzip -q -o "$archive" -d "$work/infozip"; t1=$(now)
    "$build/bench/unzip/bench_unzip" "$archive" "$work/ours" >/dev/null; t2=$(now)
    u=$((t1 - t0)); o=$((t2 - t1))
    echo "run $i: unzip $((u / 1000000)) ms, cUnzip $((o / 1000000)) ms"
    if [ -z "$best_unzip" ] || [ "$u" -lt "$best_unzip" ]; then best_unzip=$u; fi
    if [ -z "$best_ours" ] || [ "$o" -lt "$best_ours" ]; then best_ours=$o; fi
done

listing() { (cd "$1" && find . -type f -printf '%p %m %s\n' | LC_ALL=C sort); }
if ! diff -r "$work/infozip" "$work/ours" >/dev/null ||
    [ "$(listing "$work/infozip")" != "$(listing "$work/ours")" ]; then
    echo "FAIL: the extracted trees differ" >&2
    exit 1
fi
echo "trees identical (contents, modes, sizes)"
awk -v o="$best_ours" -v u="$best_unzip" 'BEGIN {
    printf "best: unzip %.0f ms, cUnzip %.0f ms, ratio %.2f x (goal <= 1.00)\n", u / 1e6, o / 1e6, o / u }'
