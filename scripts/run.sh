#!/usr/bin/env bash
# Installs what is missing, builds, and starts the program.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh -DTAVREL_BUILD_TESTS=OFF
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display found: start the program from a desktop session (or under Xvfb with DISPLAY set)." >&2
  exit 1
fi
exec "${BUILD_DIR:-build}/tavrel-converter/tavrel-converter"
