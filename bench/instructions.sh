#!/bin/sh
# User-space instructions per line of one variant of a compare program,
# under callgrind: the instructions inside the loop that writes the lines
# (TimedLoop) in a run of 22,000 lines less those of a run of 2,000, over
# 20,000, so the first line's set-up does not count. Prints the number, or
# "n/a" when a run failed.
#
# Usage: bench/instructions.sh COMPARE VARIANT [KEEP]
#   KEEP  where to keep the 22,000-line profile (callgrind_annotate input)
set -eu
compare=${1:?usage: bench/instructions.sh COMPARE VARIANT [KEEP]}
variant=${2:?usage: bench/instructions.sh COMPARE VARIANT [KEEP]}
keep=${3:-}
tmp=$(mktemp -d /tmp/liblog-instructions-XXXXXX)
trap 'rm -rf "$tmp"' EXIT
for n in 2000 22000; do
  if ! valgrind --tool=callgrind --toggle-collect='*TimedLoop*' --callgrind-out-file="$tmp/cg.$n" \
    "$compare" --variant "$variant" --threads 1 --lines "$n" >/dev/null 2>"$tmp/cg.log"; then
    echo "n/a"
    exit 0
  fi
done
a=$(awk '/^summary:/ {print $2}' "$tmp/cg.2000")
b=$(awk '/^summary:/ {print $2}' "$tmp/cg.22000")
[ -z "$keep" ] || cp "$tmp/cg.22000" "$keep"
echo $(( (b - a) / 20000 ))
