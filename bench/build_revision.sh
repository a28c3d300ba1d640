#!/bin/sh
# Builds the side-by-side benchmark of another revision and prints the path
# of its compare program. The revision's files come from git archive into
# build/bench-against/<commit>/src (no worktree is registered), its build
# goes beside them, and both stay for the next run. The program itself is
# this tree's (compare.cpp and the allocation counter are copied over the
# revision's): only the library differs between the two, so the loop
# around a line counts the same in both.
#
# Usage: bench/build_revision.sh REV
set -eu
cd "$(dirname "$0")/.."
rev=${1:?usage: bench/build_revision.sh REV}
commit=$(git rev-parse --verify "$rev^{commit}")
short=$(git rev-parse --short "$commit")
base=build/bench-against/$short
if [ ! -f "$base/src/CMakeLists.txt" ]; then
  rm -rf "$base/src"
  mkdir -p "$base/src"
  git archive "$commit" | tar -x -C "$base/src"
fi
for f in bench/compare/compare.cpp bench/compare/CMakeLists.txt bench/alloc_counter.h; do
  cmp -s "$f" "$base/src/$f" || cp "$f" "$base/src/$f"
done
cmake -S "$base/src" -B "$base/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLIBLOG_BUILD_BENCH=ON \
  -DLIBLOG_BUILD_TESTS=OFF -DLIBLOG_BUILD_TOOLS=OFF >/dev/null
cmake --build "$base/build" -j "$(nproc 2>/dev/null || echo 2)" --target compare >/dev/null
binary=$base/build/bench/compare/compare
[ -x "$binary" ] || { echo "bench/build_revision.sh: $binary was not built" >&2; exit 1; }
echo "$binary"
