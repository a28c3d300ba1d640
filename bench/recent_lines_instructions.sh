#!/bin/sh
# Instructions per line of vostelLogPrint with the recent-lines ring off and
# on, below and above the level gate, at 1 and 4 threads, under callgrind:
# (instructions of 2N lines - instructions of N lines) / N, summed over the
# threads. Usage: bench/recent_lines_instructions.sh [build dir] (build/bench)
# SUMMARY=<file>: also appends "ring <off|on|base> <below|above> <threads>
# <instructions>" lines to it, for bench/targets.sh.
set -eu
cd "$(dirname "$0")/.."
build=${1:-build/bench}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLIBLOG_BUILD_BENCH=ON \
  -DLIBLOG_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)" --target recent_lines_bench >/dev/null
program="$build/bench/recent_lines_bench"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
n=2000
instructions() {  # ring place threads lines
  rm -rf "$work/root" "$work/cg"
  valgrind --tool=callgrind --callgrind-out-file="$work/cg" "$program" "$work/root" "$@" \
    >/dev/null 2>&1 || true
  callgrind_annotate "$work/cg" 2>/dev/null | awk '/PROGRAM TOTALS/ { gsub(",", "", $1); print $1 }'
}
# BASELINE=<git revision>: the same lines (ring off) in that revision's
# tree, built beside this one, for the "as before" column.
baseline_program=""
if [ -n "${BASELINE:-}" ]; then
  git archive --format=tar --prefix=baseline/ "$BASELINE" | tar -x -C "$work"
  cp bench/recent_lines_bench.cpp "$work/baseline/bench/"
  cmake -S "$work/baseline" -B "$work/baseline-build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DLIBLOG_BUILD_BENCH=ON -DLIBLOG_BUILD_TESTS=OFF -DCMAKE_CXX_FLAGS=-DRECENT_LINES_BASELINE >/dev/null
  cmake --build "$work/baseline-build" -j "$(nproc 2>/dev/null || echo 2)" \
    --target recent_lines_bench >/dev/null
  baseline_program="$work/baseline-build/bench/recent_lines_bench"
fi
per_line() {  # program ring place threads
  p=$1; shift
  one=$(program=$p instructions "$@" "$n")
  two=$(program=$p instructions "$@" $((2 * n)))
  echo $(( (two - one) / (n * $3) ))
}
printf '| ring | line | threads | instructions per line |\n|---|---|---|---|\n'
for threads in 1 4; do
  for place in below above; do
    for ring in off on; do
      count=$(per_line "$program" "$ring" "$place" "$threads")
      printf '| %s | %s the gate | %s | %s |\n' "$ring" "$place" "$threads" "$count"
      if [ -n "${SUMMARY:-}" ]; then echo "ring $ring $place $threads $count" >>"$SUMMARY"; fi
    done
  done
  if [ -n "$baseline_program" ]; then
    for place in below above; do
      count=$(per_line "$baseline_program" off "$place" "$threads")
      printf '| before the ring (%s) | %s the gate | %s | %s |\n' "$BASELINE" "$place" "$threads" "$count"
      if [ -n "${SUMMARY:-}" ]; then echo "ring base $place $threads $count" >>"$SUMMARY"; fi
    done
  fi
done
