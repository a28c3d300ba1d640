#!/bin/sh
# Runs the test command again and again with every CPU kept busy, to show
# that no test passes or fails by chance of timing, load or core count.
# Stops at the first run that fails; prints each run's summary line and a
# tally at the end. Exit status 0 when every run passed.
#
# Usage: scripts/test-under-load.sh [-n RUNS] [-c CPUS] [-l LOADERS] [config...]
#   -n RUNS     how many runs (default 5)
#   -c CPUS     run the tests pinned to these CPUs, as taskset -c takes them
#               (for example 0,1 for a two-core machine); default: all
#   -l LOADERS  how many busy loops load the machine meanwhile (default: one
#               per CPU; 0 for none)
#   config...   passed to scripts/test.sh (default: all configurations)
set -eu
cd "$(dirname "$0")/.."

runs=5
cpus=""
loaders=$(nproc 2>/dev/null || echo 2)
while getopts n:c:l: opt; do
  case $opt in
    n) runs=$OPTARG ;;
    c) cpus=$OPTARG ;;
    l) loaders=$OPTARG ;;
    *) echo "usage: scripts/test-under-load.sh [-n RUNS] [-c CPUS] [-l LOADERS] [config...]" >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))

# Installs what the runs need before the machine is loaded.
scripts/setup.sh test

pids=""
stop_load() {
  for p in $pids; do kill "$p" 2>/dev/null || true; done
  pids=""
}
trap stop_load EXIT
trap 'stop_load; exit 130' INT TERM

i=0
while [ "$i" -lt "$loaders" ]; do
  # The loops share the tests' CPUs when the tests are pinned.
  if [ -n "$cpus" ]; then
    taskset -c "$cpus" sh -c 'while :; do :; done' &
  else
    sh -c 'while :; do :; done' &
  fi
  pids="$pids $!"
  i=$((i + 1))
done

mkdir -p build
passed=0
run=1
while [ "$run" -le "$runs" ]; do
  log=build/under-load-$run.log
  status=0
  if [ -n "$cpus" ]; then
    taskset -c "$cpus" scripts/test.sh "$@" >"$log" 2>&1 || status=$?
  else
    scripts/test.sh "$@" >"$log" 2>&1 || status=$?
  fi
  printf 'run %d of %d: %s\n' "$run" "$runs" "$(tail -n 1 "$log")"
  if [ "$status" -ne 0 ]; then
    printf 'run %d failed; its output is in %s\n' "$run" "$log"
    break
  fi
  passed=$((passed + 1))
  run=$((run + 1))
done
stop_load
printf '%d of %d runs passed under load (%d busy loops%s)\n' "$passed" "$runs" "$loaders" \
  "${cpus:+, on CPUs $cpus}"
[ "$passed" -eq "$runs" ]
