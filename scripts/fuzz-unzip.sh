#!/bin/sh
# Builds the unzip fuzz target with clang (libFuzzer, address and undefined-behaviour
# sanitizers) in its own build folder and runs it for a bounded time.
# Usage: scripts/fuzz-unzip.sh [seconds]   (default 60). Exits non-zero on a finding.
set -eu

seconds=${1:-60}
root=$(cd "$(dirname "$0")/.." && pwd)
build=${TAVREL_FUZZ_BUILD:-$root/build-fuzz}

cmake -S "$root" -B "$build" -G Ninja \
    -DTAVREL_FUZZ=ON -DTAVREL_BUILD_TESTS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$build" --target fuzz_unzip -j2

corpus=$build/fuzz-corpus
artifacts=$build/fuzz-artifacts
mkdir -p "$corpus" "$artifacts"
python3 "$root/fuzz/make_seeds.py" "$corpus"

# A fixed seed keeps CI runs comparable; FUZZ_SEED=0 lets libFuzzer pick one.
"$build/fuzz/fuzz_unzip" -seed="${FUZZ_SEED:-1}" -max_total_time="$seconds" -max_len=65536 -timeout=20 \
    -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$artifacts/" "$corpus" \
    "$root/fuzz/regressions"
