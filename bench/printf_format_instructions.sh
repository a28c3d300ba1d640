#!/bin/sh
# Instructions per call of FormatPrintf and of vsnprintf for each format of
# printf_format_bench, from callgrind: the difference between a run of
# 2N calls and a run of N calls, divided by N, so start-up costs cancel.
# Usage: bench/printf_format_instructions.sh <path to printf_format_bench> [N]
set -eu
bench=$1
n=${2:-20000}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

instructions() {  # format index, formatter, calls
  valgrind --tool=callgrind --callgrind-out-file="$tmp/out" "$bench" --loop "$1" "$2" "$3" \
    >/dev/null 2>&1
  sed -n 's/^summary: \([0-9]*\).*/\1/p' "$tmp/out"
}

printf '%-18s %12s %12s\n' format FormatPrintf vsnprintf
which=0
for name in $("$bench" --names); do
  line=""
  for f in fast libc; do
    one=$(instructions "$which" "$f" "$n")
    two=$(instructions "$which" "$f" $((2 * n)))
    line="$line $(( (two - one) / n ))"
  done
  # shellcheck disable=SC2086
  printf '%-18s %12s %12s\n' "$name" $line
  which=$((which + 1))
done
