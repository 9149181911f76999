#!/usr/bin/env bash
# Installs what is missing, builds with warnings as errors, and runs every test; then runs the
# unit tests again under the address and undefined-behaviour sanitizers, and fuzzes the unzip
# module for a bounded time.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/check-format.sh

BUILD_DIR=build scripts/build.sh -DTAVREL_WERROR=ON -DTAVREL_BUILD_TESTS=ON
(cd build && ctest --output-on-failure --no-tests=error -j2 --timeout 900)

BUILD_DIR=build-asan scripts/build.sh -DTAVREL_WERROR=ON -DTAVREL_SANITIZE=ON -DTAVREL_BUILD_TESTS=ON \
  -DCMAKE_BUILD_TYPE=Debug
(cd build-asan && UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --output-on-failure --no-tests=error -j2 --timeout 900 -L unit)

if [ -x scripts/fuzz-unzip.sh ]; then
  scripts/fuzz-unzip.sh "${FUZZ_SECONDS:-120}"
fi
echo "All tests passed."
