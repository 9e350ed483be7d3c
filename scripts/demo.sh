#!/usr/bin/env bash
# Builds the demo variant of the shell and opens it; without a display (or with --walk),
# walks the demo panel through speech, ping and update by script under a virtual display
# instead, saving a screenshot of each step.
#
#   scripts/demo.sh [--walk] [--build-only]      (DEMO_BUILD: build directory, default build-demo)
#
# The demo shell is the shipped program with two build settings changed: an empty panel URL,
# so the window shows the application's own page, and an asset folder holding the demo panel
# in place of the placeholder page. It is built in two stages: first demo/ (the demo update
# program, a signing key for this build directory, and the asset folder with the signed
# update), then the shell against that folder and key.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${DEMO_BUILD:-build-demo}
case "$build" in /*) ;; *) build=$root/$build ;; esac
jobs=${JOBS:-$(nproc)}
mode=open
for arg in "$@"; do
  case "$arg" in
    --walk) mode=walk ;;
    --build-only) mode=build ;;
    *) echo "usage: scripts/demo.sh [--walk] [--build-only]" >&2; exit 2 ;;
  esac
done

cmake -S demo -B "$build/stage" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build/stage" -j "$jobs"
pubkey=$(sed -n 2p "$build/stage/demo-update.pub")
cmake -S . -B "$build/shell" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUELT_PANEL_URL= \
  -DQUELT_ASSET_DIR="$build/stage/assets" -DQUELT_UPDATE_PUBKEY="$pubkey" >/dev/null
# The test host drives the walk; the unit and end-to-end suites are not built here.
cmake --build "$build/shell" -j "$jobs" --target quelt-plotmark quelt-testhost
# The test host checks installers against the test signing key of its build directory, read
# when it starts, in place of the program's own key. In the demo build that key is the demo
# key, so that the walk's test host trusts the demo update just as the demo program does.
for part in pub key; do
  cmp -s "$build/stage/demo-update.$part" "$build/shell/tests/e2e/test-update.$part" ||
    cp "$build/stage/demo-update.$part" "$build/shell/tests/e2e/test-update.$part"
done

if [ "$mode" = build ]; then exit 0; fi
if [ "$mode" = open ] && [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  echo "Opening the demo shell: $build/shell/quelt-plotmark"
  exec "$build/shell/quelt-plotmark"
fi
[ "$mode" = open ] && echo "No display found: walking the demo under a virtual display." >&2
exec bash scripts/with-display.sh python3 scripts/demo_walk.py --build "$build/shell" --out "$build/screenshots"
