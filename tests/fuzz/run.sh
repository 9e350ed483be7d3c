#!/usr/bin/env bash
# Runs the fuzz targets built in BUILD (all, or those named) for FUZZ_SECONDS each, one after
# another, each on its own corpus under BUILD/fuzz/corpus/ that starts as a copy of the seeds in
# tests/fuzz/corpus/ and keeps what earlier runs found. Prints one line per target (executions,
# coverage, corpus size, time). A crash, leak, sanitizer report or hang stops the run with a
# failure and prints the path of the input that caused it; the log is kept next to it.
#
#   bash tests/fuzz/run.sh BUILD [TARGET...]
set -euo pipefail

build=${1:?usage: run.sh BUILD [TARGET...]}
shift
seconds=${FUZZ_SECONDS:-60}
here=$(cd "$(dirname "$0")" && pwd)
if [ $# -gt 0 ]; then
  targets=("$@")
else
  targets=()
  for dir in "$here"/corpus/*/; do targets+=("$(basename "$dir")"); done
fi

for t in "${targets[@]}"; do
  bin=$build/tests/fuzz/${t}_fuzzer
  [ -x "$bin" ] || { echo "fuzz: $bin is not built" >&2; exit 1; }
  corpus=$build/fuzz/corpus/$t
  artifacts=$build/fuzz/artifacts/$t
  log=$build/fuzz/$t.log
  mkdir -p "$corpus" "$artifacts"
  cp "$here/corpus/$t/"* "$corpus/"
  start=$(date +%s)
  if ! ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
      "$bin" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$artifacts/" "$corpus" >"$log" 2>&1; then
    echo "fuzz: $t FAILED after $(($(date +%s) - start)) s; last lines of $log:" >&2
    grep -v '^#' "$log" | tail -n 40 >&2
    reproducer=$(sed -n 's/.*Test unit written to \(.*\)$/\1/p' "$log" | tail -n 1)
    if [ -n "$reproducer" ]; then
      echo "fuzz: reproducer: $reproducer (run: $bin $reproducer)" >&2
    fi
    exit 1
  fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -n 1 | cut -d' ' -f2)
  ft=$(grep -o 'ft: [0-9]*' "$log" | tail -n 1 | cut -d' ' -f2)
  echo "fuzz: $t: $runs runs in $(($(date +%s) - start)) s, cov $cov, ft $ft, corpus $(ls "$corpus" | wc -l) inputs, no crash"
done
