#!/bin/sh
# Builds the libFuzzer targets with clang and runs each one for a bounded
# time from its checked-in corpus (fuzz/corpus/<target>, copied to a scratch
# directory so the tree stays clean). A crash fails the run.
# Usage: fuzz/run.sh [seconds-per-target]   (default 20)
set -eu
cd "$(dirname "$0")/.."
seconds=${1:-20}
jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B build/fuzz -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLIBLOG_BUILD_FUZZ=ON -DLIBLOG_BUILD_TESTS=OFF \
  -DLIBLOG_BUILD_TOOLS=OFF >/dev/null
cmake --build build/fuzz -j "$jobs"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
status=0
for target in build/fuzz/fuzz/*_fuzz; do
  [ -x "$target" ] || continue
  name=$(basename "$target" _fuzz)
  mkdir -p "$scratch/$name"
  if [ -d "fuzz/corpus/$name" ]; then cp -r "fuzz/corpus/$name/." "$scratch/$name/"; fi
  dict=""
  if [ -f "fuzz/$name.dict" ]; then dict="-dict=$(pwd)/fuzz/$name.dict"; fi
  echo "== fuzz $name for ${seconds}s"
  # A unit that runs for more than 25 s counts as a hang and fails the run.
  # shellcheck disable=SC2086
  if (cd "$scratch" && "$OLDPWD/$target" -max_total_time="$seconds" -timeout=25 -print_final_stats=1 \
        -artifact_prefix="$scratch/$name-" $dict "$scratch/$name" > "$scratch/$name.log" 2>&1); then
    grep -E '^stat::number_of_executed_units|^Done' "$scratch/$name.log" || true
  else
    tail -n 40 "$scratch/$name.log"
    echo "fuzz $name failed"
    status=1
  fi
done
exit $status
