#!/usr/bin/env bash
# Installs what is missing, builds with warnings as errors, and runs every test; then runs the
# unit tests again under the address and undefined-behaviour sanitizers, and fuzzes the unzip
# module for a bounded time.
set -euo pipefail
cd "$(dirname "$0")/.."
# The tests change nothing outside their own folders: /tmp ends with the mode it started with,
# checked however the run ends.
tmp_mode_before=$(stat -c %a /tmp)
check_tmp_mode() {
  local status=$?
  local after
  after=$(stat -c %a /tmp)
  if [ "$after" != "$tmp_mode_before" ]; then
    echo "The tests changed the mode of /tmp from $tmp_mode_before to $after." >&2
    exit 1
  fi
  exit "$status"
}
trap check_tmp_mode EXIT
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
[ "$(stat -c %a /tmp)" = "$tmp_mode_before" ] && echo "All tests passed."
