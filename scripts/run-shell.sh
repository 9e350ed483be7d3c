#!/usr/bin/env bash
# Starts the shell; explains in one line what to do when there is no display.
set -euo pipefail
bin=$1
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  echo "No display found: run it under a virtual display with 'bash scripts/with-display.sh $bin' (Xvfb and openbox)." >&2
  exit 1
fi
exec "$bin"
