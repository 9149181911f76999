#!/usr/bin/env bash
# Installs what is missing, builds, and starts the program.
set -euo pipefail
cd "$(dirname "$0")/.."
# Said before the long install and build, not after them.
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display found: run this from a desktop session (or set DISPLAY to an X server)." >&2
  echo "To install and build without starting the program: scripts/install-deps.sh && scripts/build.sh" >&2
  exit 1
fi
scripts/install-deps.sh
scripts/build.sh -DTAVREL_BUILD_TESTS=OFF
exec "${BUILD_DIR:-build}/tavrel-converter/tavrel-converter"
