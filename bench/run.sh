#!/usr/bin/env bash
# Benchmarks: the shell against the floor in one run, then one table of figures and ratios.
# Usage: bench/run.sh BUILD_DIR [bench.py options]. Run under a display (make bench starts a
# virtual one when there is none).
set -euo pipefail
build=${1:-build}
shift || true
exec python3 "$(dirname "$0")/bench.py" "$build" "$@"
