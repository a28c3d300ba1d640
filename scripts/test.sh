#!/bin/sh
# Builds liblog and runs every test: the whole suite in a release build,
# again under AddressSanitizer with UndefinedBehaviorSanitizer and under
# ThreadSanitizer, then each fuzz target for a bounded time. Prints one line
# per configuration and, at the end, one line summing them all up; the
# build and test output of a configuration is shown only when it fails
# (it is kept in build/<config>/build.log and test.log).
#
# Usage: scripts/test.sh [config...]   configs: release asan tsan fuzz quick
# (default: release asan tsan fuzz, in that order). Exit status 0 when all
# passed. quick is the tier to run while working: it builds the release
# configuration and runs only the unit tests and the layer check (ctest
# label unit), in about a minute; its logs are build/release/quick-*.log.
set -eu
cd "$(dirname "$0")/.."
scripts/setup.sh test
jobs=$(nproc 2>/dev/null || echo 2)
configs=${*:-release asan tsan fuzz}
summary=""
failed=0

note() {
  summary="${summary:+$summary, }$1"
}

# suite <name> <build directory under build/> <ctest label or ""> <cmake options...>
suite() {
  name=$1
  dir=build/$2
  label=$3
  shift 3
  # A tier that shares another configuration's build keeps logs of its own.
  logs=$dir/
  if [ "$dir" != "build/$name" ]; then logs=$dir/$name-; fi
  mkdir -p "$dir"
  log=${logs}build.log
  printf '== %s: build\n' "$name"
  if ! { cmake -S . -B "$dir" -DLIBLOG_BUILD_TESTS=ON "$@" && cmake --build "$dir" -j "$jobs"; } >"$log" 2>&1; then
    cat "$log"
    printf '== %s: build failed (above; also in %s)\n' "$name" "$log"
    note "$name build failed"
    failed=1
    return 0
  fi
  # Every file a test makes belongs in its own temporary directory; the
  # suite runs with a scratch TMPDIR, so anything left there afterwards is a
  # test that wrote outside its own.
  scratch=$(mktemp -d)
  # Open to every user, as /tmp is: some tests drop to an unprivileged user
  # to show what a permission denies.
  chmod 1777 "$scratch"
  log=${logs}test.log
  printf '== %s: test\n' "$name"
  status=0
  TMPDIR=$scratch ctest --test-dir "$dir" --output-on-failure -j "$jobs" ${label:+-L "$label"} >"$log" 2>&1 || status=$?
  total=$(sed -n 's/.*tests failed out of \([0-9]*\).*/\1/p' "$log" | tail -n 1)
  bad=$(sed -n 's/.* \([0-9]*\) tests failed out of.*/\1/p' "$log" | tail -n 1)
  left=$(cd "$scratch" && find . -mindepth 1 -maxdepth 3 | head -n 20)
  rm -rf "$scratch"
  if [ "$status" -ne 0 ] || [ -z "$total" ]; then
    cat "$log"
    printf '== %s: failed (above; also in %s)\n' "$name" "$log"
    if [ -n "$total" ]; then note "$name ${bad:-?} of $total failed"; else note "$name tests did not run"; fi
    failed=1
  elif [ -n "$left" ]; then
    printf '== %s: tests left files outside their temporary directories:\n%s\n' "$name" "$left"
    note "$name $total passed but left files behind"
    failed=1
  else
    printf '== %s: %s passed\n' "$name" "$total"
    note "$name $total passed"
  fi
}

fuzz() {
  if [ ! -x fuzz/run.sh ]; then
    note "fuzz no targets"
    return 0
  fi
  mkdir -p build
  log=build/fuzz.log
  printf '== fuzz: build and run\n'
  if fuzz/run.sh >"$log" 2>&1; then
    targets=$(grep -c '^== fuzz ' "$log" || true)
    printf '== fuzz: %s targets clean\n' "$targets"
    note "fuzz $targets targets clean"
  else
    cat "$log"
    printf '== fuzz: failed (above; also in %s)\n' "$log"
    note "fuzz failed"
    failed=1
  fi
}

# The load tests write 100,000 lines per thread in the release run; the
# sanitizer builds run them smaller (LIBLOG_STRESS_LINES lines per writer).
sanitizer_lines=${LIBLOG_STRESS_LINES:-10000}

for config in $configs; do
  case $config in
    release) unset LIBLOG_STRESS_LINES; suite release release "" -DCMAKE_BUILD_TYPE=RelWithDebInfo ;;
    quick) unset LIBLOG_STRESS_LINES; suite quick release unit -DCMAKE_BUILD_TYPE=RelWithDebInfo ;;
    asan) LIBLOG_STRESS_LINES=$sanitizer_lines ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
            suite asan asan "" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLIBLOG_SANITIZE=address ;;
    tsan) LIBLOG_STRESS_LINES=$sanitizer_lines TSAN_OPTIONS="halt_on_error=1 suppressions=$(pwd)/tests/tsan.supp" \
            suite tsan tsan "" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLIBLOG_SANITIZE=thread ;;
    fuzz) fuzz ;;
    *) echo "unknown config: $config" >&2; exit 2 ;;
  esac
done

echo "$summary"
exit $failed
