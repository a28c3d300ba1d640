#!/bin/sh
# Builds liblog and runs every test: the whole suite in a release build,
# again under AddressSanitizer with UndefinedBehaviorSanitizer and under
# ThreadSanitizer, then each fuzz target for a bounded time.
#
# Usage: scripts/test.sh [config...]   configs: release asan tsan fuzz
# (default: all of them, in that order)
set -eu
cd "$(dirname "$0")/.."
scripts/setup.sh
jobs=$(nproc 2>/dev/null || echo 2)
configs=${*:-release asan tsan fuzz}

suite() {
  name=$1
  shift
  echo "== $name: build"
  cmake -S . -B "build/$name" -DLIBLOG_BUILD_TESTS=ON "$@" >/dev/null
  cmake --build "build/$name" -j "$jobs"
  echo "== $name: test"
  ctest --test-dir "build/$name" --output-on-failure -j "$jobs"
}

# The load tests write 100,000 lines per thread in the release run; the
# sanitizer builds run them smaller (LIBLOG_STRESS_LINES lines per writer).
sanitizer_lines=${LIBLOG_STRESS_LINES:-10000}

for config in $configs; do
  case $config in
    release) (unset LIBLOG_STRESS_LINES; suite release -DCMAKE_BUILD_TYPE=RelWithDebInfo) ;;
    asan) LIBLOG_STRESS_LINES=$sanitizer_lines ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
            suite asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLIBLOG_SANITIZE=address ;;
    tsan) LIBLOG_STRESS_LINES=$sanitizer_lines TSAN_OPTIONS="halt_on_error=1 suppressions=$(pwd)/tests/tsan.supp" \
            suite tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLIBLOG_SANITIZE=thread ;;
    fuzz) if [ -x fuzz/run.sh ]; then fuzz/run.sh; else echo "== fuzz: no targets"; fi ;;
    *) echo "unknown config: $config" >&2; exit 2 ;;
  esac
done
