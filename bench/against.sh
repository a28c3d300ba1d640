#!/bin/sh
# Compares the line's cost of this tree with that of another revision, in
# one run: builds the revision's side-by-side benchmark from its files
# (bench/build_revision.sh), then counts instructions per line of both under callgrind and
# measures both builds' lines/s with the runs interleaved (old, new, old,
# new ...), so a change of machine load shows in both alike.
#
# Usage: bench/against.sh REV [rounds] [variants] [threads]
#   REV       any git revision (a commit, a tag, HEAD~3)
#   rounds    interleaved runs per build, variant and thread count (default 7)
#   variants  default "print logwrite loggerd"
#   threads   default "1 4"
# Needs the benchmark build of this tree (bench/compare.sh makes it, or
# this script does) and valgrind. Prints a markdown report.
set -eu
cd "$(dirname "$0")/.."
rev=${1:?usage: bench/against.sh REV [rounds] [variants] [threads]}
rounds=${2:-7}
variants=${3:-print logwrite loggerd}
thread_counts=${4:-1 4}
jobs=$(nproc 2>/dev/null || echo 2)

commit=$(git rev-parse --verify "$rev^{commit}")
short=$(git rev-parse --short "$commit")
old=$(bench/build_revision.sh "$commit")
cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLIBLOG_BUILD_BENCH=ON \
  -DLIBLOG_BUILD_TESTS=OFF -DLIBLOG_BUILD_TOOLS=ON >/dev/null
cmake --build build/bench -j "$jobs" --target compare >/dev/null
new=build/bench/bench/compare/compare
[ -x "$new" ] || { echo "bench/against.sh: $new was not built" >&2; exit 1; }
tmp=$(mktemp -d /tmp/liblog-against-XXXXXX)
trap 'rm -rf "$tmp"' EXIT

instructions() { bench/instructions.sh "$1" "$2"; }

median() {
  sort -n | awk '{v[NR] = $1} END {if (NR == 0) print 0; else if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2}'
}

echo "## This tree against $short ($(git log -1 --format=%s "$commit" | cut -c1-60))"
echo
echo "### Instructions per line (callgrind, 1 thread)"
echo
echo "| variant | $short | this tree | change |"
echo "|---|---:|---:|---:|"
for v in $variants; do
  a=$(instructions "$old" "$v")
  b=$(instructions "$new" "$v")
  if [ "$a" = n/a ] || [ "$b" = n/a ]; then
    echo "| $v | $a | $b | |"
  else
    echo "| $v | $a | $b | $(awk -v a="$a" -v b="$b" 'BEGIN {printf "%+.1f %%", (b - a) * 100 / a}') |"
  fi
done
echo
echo "### Lines per second (median of $rounds interleaved runs each)"
echo
echo "| variant | threads | $short | this tree | this tree / $short (median, min-max of pairs) |"
echo "|---|---:|---:|---:|---:|"
for v in $variants; do
  for t in $thread_counts; do
    : >"$tmp/old" && : >"$tmp/new" && : >"$tmp/ratio"
    # The same lines for both builds, as many as a run of the table.
    if [ "$t" -eq 1 ]; then lines=100000; else lines=$((200000 / t)); fi
    i=0
    while [ "$i" -lt "$rounds" ]; do
      # Which build goes first alternates, so neither always gets a warm cache.
      if [ $((i % 2)) -eq 0 ]; then first=$old; second=$new; else first=$new; second=$old; fi
      r1=$("$first" --variant "$v" --threads "$t" --lines "$lines" | sed -n 's/.*lines_per_s=\([0-9]*\).*/\1/p')
      r2=$("$second" --variant "$v" --threads "$t" --lines "$lines" | sed -n 's/.*lines_per_s=\([0-9]*\).*/\1/p')
      if [ "$first" = "$old" ]; then ro=$r1; rn=$r2; else ro=$r2; rn=$r1; fi
      echo "$ro" >>"$tmp/old"
      echo "$rn" >>"$tmp/new"
      awk -v a="$ro" -v b="$rn" 'BEGIN {printf "%.3f\n", b / a}' >>"$tmp/ratio"
      i=$((i + 1))
    done
    mo=$(median <"$tmp/old")
    mn=$(median <"$tmp/new")
    mr=$(median <"$tmp/ratio")
    lo=$(sort -n "$tmp/ratio" | head -1)
    hi=$(sort -n "$tmp/ratio" | tail -1)
    echo "| $v | $t | $mo | $mn | $mr ($lo-$hi) |"
  done
done
