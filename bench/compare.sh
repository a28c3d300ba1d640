#!/bin/sh
# Runs every benchmark of liblog from a clean clone and prints one report:
# the side-by-side comparison of a log line at 1, 2, 4, 8 and 16 threads as
# multiples of a bare write(2) (ratios, latency per call, heap allocations),
# the worst call across a rotation, instructions per line under callgrind,
# system calls per line under strace, the archiver's peak memory, the
# loggerd, archive and cleaner benchmarks, and last the targets, each
# judged from the figures of this one run.
#
# Usage: bench/compare.sh [rounds]        (default 5 rounds)
# Environment: BENCH_CPUS=0-1 pins the whole run to those cores (taskset),
#              to see what a 2-core machine gets.
#              BENCH_BASELINE=<git revision> is the tree whose loggerd road
#              the target compares with (default: the tree before the
#              lock-free line, 98a6014); BENCH_BASELINE=none skips it.
#              BENCH_RING_BASELINE=<git revision> is the tree before the
#              recent-lines ring (default bd546f7), for the ring's costs.
#              BENCH_AGAINST=<git revision> adds, at the end, the line's
#              instructions and rates of this tree against that revision's,
#              measured in the same run (bench/against.sh).
# The report also goes to build/bench/report.md; the callgrind profiles of
# the 22,000-line runs stay as build/bench/callgrind.<variant>.22000.
set -eu
cd "$(dirname "$0")/.."
rounds=${1:-5}

scripts/setup.sh bench
# What only the benchmarks need, on top of the build and test packages.
bench_packages="libspdlog-dev valgrind strace"
missing=""
for p in $bench_packages; do
  dpkg -s "$p" >/dev/null 2>&1 || missing="$missing $p"
done
if [ -n "$missing" ]; then
  echo "installing:$missing"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  # shellcheck disable=SC2086
  $SUDO apt-get install -y -qq --no-install-recommends $missing
fi

build=build/bench
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLIBLOG_BUILD_BENCH=ON \
  -DLIBLOG_BUILD_TESTS=OFF -DLIBLOG_BUILD_TOOLS=ON >/dev/null
cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)" --target compare archive_memory \
  loggerd_bench archive_bench log_cleaner_bench
compare="$build/bench/compare/compare"
baseline_rev=${BENCH_BASELINE:-98a6014}
# The tree before the recent-lines ring, for its "no dearer when off".
ring_baseline_rev=${BENCH_RING_BASELINE:-bd546f7}
baseline=""
if [ "$baseline_rev" != none ]; then
  baseline=$(bench/build_revision.sh "$baseline_rev") || baseline=""
fi

pin=""
if [ -n "${BENCH_CPUS:-}" ]; then pin="taskset -c $BENCH_CPUS"; fi

report="$build/report.md"
tmp=$(mktemp -d /tmp/liblog-bench-report-XXXXXX)
trap 'rm -rf "$tmp"' EXIT
# The figures the targets are judged by, one per line, from every part of
# the run below.
summary="$tmp/summary"
: >"$summary"

{
  echo "## Run"
  echo
  echo "- date: $(date -u '+%Y-%m-%d %H:%M UTC'); kernel: $(uname -r)"
  echo "- cpu: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')"
  echo "- cores online: $(nproc); pinned to: ${BENCH_CPUS:-none}"
  echo "- compiler: $(c++ --version | head -1); build: RelWithDebInfo (-O2 -g)"
  echo "- tree: $(git rev-parse --short HEAD 2>/dev/null || echo unknown)$(git diff --quiet HEAD 2>/dev/null || echo ' (with changes)')"
  echo "- load average at the start: $(cut -d' ' -f1-3 /proc/loadavg)"
  echo
  echo "## One line: side by side, as multiples of a bare write(2)"
  echo
  $pin "$compare" --rounds "$rounds" --summary "$summary"
  echo
  # The same on two cores, as CI machines have, unless the whole run is
  # pinned already. Not judged by the targets.
  if [ -z "$pin" ] && [ "$(nproc)" -ge 2 ]; then
    echo "## One line: side by side on two pinned cores (taskset -c 0-1)"
    echo
    taskset -c 0-1 "$compare" --rounds "$rounds"
    echo
  fi
  echo "## Rotation stalls: the worst call across a 10 MB rotation"
  echo
  echo "Every call timed; about 1.3 files' worth of lines per run, so each run of the"
  echo "library rotates once. The bare write(2) shows the machine's own worst call."
  echo
  $pin "$compare" --stalls --rounds "$rounds" --summary "$summary"
  echo
  echo "## Instructions per line (callgrind, user space, 1 thread)"
  echo
  echo "Counted inside the loop that writes the lines; the difference of a run of"
  echo "22,000 and one of 2,000 lines removes the first line's set-up."
  echo
  if [ -n "$baseline" ]; then
    echo "The baseline column is the library of $baseline_rev under this tree's program."
    echo
    echo "| variant | instructions/line | $baseline_rev (the baseline) |"
    echo "|---|---:|---:|"
  else
    echo "| variant | instructions/line |"
    echo "|---|---:|"
  fi
  for v in write floor spdlog print logwrite loggerd; do
    n=$(bench/instructions.sh "$compare" "$v" "$build/callgrind.$v.22000")
    echo "instr $v $n" >>"$summary"
    if [ -n "$baseline" ]; then
      b=n/a
      case $v in print | logwrite | loggerd) b=$(bench/instructions.sh "$baseline" "$v") ;; esac
      echo "instr_base $v $b" >>"$summary"
      echo "| $v | $n | $b |"
    else
      echo "| $v | $n |"
    fi
  done
  echo
  echo "## The recent-lines ring, instructions per line (callgrind, summed over the threads)"
  echo
  echo "vostelLogPrint of a D line (below the gate at I) and of an I line, with the"
  echo "ring off and with a ring of 256 KiB keeping D and above; the last rows are the"
  echo "same lines in the tree before the ring ($ring_baseline_rev), under this program."
  echo
  SUMMARY="$summary" BASELINE="$ring_baseline_rev" bench/recent_lines_instructions.sh "$build"
  echo
  echo "## System calls per line (strace -f -c, 1 thread)"
  echo
  echo "Difference of a run of 20,000 and one of 10,000 lines. For loggerd the"
  echo "total includes the receiving thread's recvfrom calls; its writer makes"
  echo "only the writev."
  echo
  echo "| variant | system calls/line | of which write or writev/line |"
  echo "|---|---|---|"
  for v in write floor spdlog spdlog-P print logwrite loggerd; do
    ok=1
    for n in 10000 20000; do
      strace -f -c -o "$tmp/st.$v.$n" "$compare" --variant "$v" --threads 1 --lines "$n" \
        >/dev/null 2>&1 || ok=0
    done
    if [ "$ok" -eq 1 ]; then
      awk -v n=10000 '
        FNR == NR && $NF == "total" { a = $4 }
        FNR == NR && ($NF == "write" || $NF == "writev") { wa += $4 }
        FNR != NR && $NF == "total" { b = $4 }
        FNR != NR && ($NF == "write" || $NF == "writev") { wb += $4 }
        END { printf "| %s | %.3f | %.3f |\n", v, (b - a) / n, (wb - wa) / n }
      ' v="$v" "$tmp/st.$v.10000" "$tmp/st.$v.20000"
    else
      echo "| $v | (not run) | |"
    fi
  done
  echo
  echo "## The archiver's peak memory for a 100 MB day"
  echo
  echo "| archive_memory | result |"
  echo "|---|---|"
  $pin "$build/bench/archive_memory" --summary "$summary"
  echo
  echo "## loggerd backend against a bare writev of the same datagram"
  echo
  echo '```'
  echo "sent = datagrams delivered per second; the two variants interleaved at random, 9 times each."
  $pin "$build/bench/loggerd_bench" --benchmark_repetitions=9 --benchmark_enable_random_interleaving=true \
    --benchmark_report_aggregates_only=true 2>/dev/null
  echo '```'
  echo
  echo "## compressDir against zlib level 9 in memory"
  echo
  echo '```'
  $pin "$build/bench/archive_bench" --benchmark_repetitions=3 --benchmark_enable_random_interleaving=true \
    --benchmark_report_aggregates_only=true 2>/dev/null
  echo '```'
  echo
  echo "## Cleaner pass and re-arrangement walk"
  echo
  echo '```'
  $pin "$build/bench/log_cleaner_bench" 2>/dev/null
  echo '```'
  echo
  echo "## Targets, judged from this run"
  echo
  bench/targets.sh "$summary"
  if [ -n "${BENCH_AGAINST:-}" ]; then
    echo
    $pin bench/against.sh "$BENCH_AGAINST" "$rounds"
  fi
} | tee "$report"
