#!/bin/sh
# Installs the Debian packages (12 and 13 name them alike) a job needs, skipping those already there.
# Needs root (or sudo).
#
# Usage: scripts/setup.sh [build|test|bench]
#   build  building the library, the demo and the tools (scripts/demo.sh)
#   test   build, and what the tests, the sanitizer runs and the fuzz
#          targets need (scripts/test.sh; the default)
#   bench  test, and what the benchmarks need (bench/compare.sh)
set -eu

# One package per line, so that a new need is a one-line change.
build_packages="
cmake
g++
gcc
make
pkg-config
libminizip-dev
zlib1g-dev
libdw-dev
nlohmann-json3-dev
"

test_packages="
libgtest-dev
clang
libclang-rt-dev
libc6-dbg
faketime
binutils
rsyslog
lnav
python3
elfutils
"
# libc6-dbg: glibc keeps its time-zone state behind a lock of its own that
# the thread sanitizer cannot see, so it reports the library's time-zone
# calls on two threads as a race inside libc. tests/tsan.supp silences that
# report by the libc function's name, which the sanitizer can only read from
# glibc's debugging symbols.
# elfutils: eu-stack, whose view of a core of a crash the viewer's inlined
# frames are checked against.

bench_packages="
libbenchmark-dev
"

job=${1:-test}
case $job in
  build) packages=$build_packages ;;
  test) packages="$build_packages $test_packages" ;;
  bench) packages="$build_packages $test_packages $bench_packages" ;;
  *) echo "usage: scripts/setup.sh [build|test|bench]" >&2; exit 2 ;;
esac

missing=""
for p in $packages; do
  dpkg -s "$p" >/dev/null 2>&1 || missing="$missing $p"
done
[ -z "$missing" ] && exit 0

echo "installing:$missing"
if [ "$(id -u)" -eq 0 ]; then
  SUDO=""
elif command -v sudo >/dev/null 2>&1; then
  SUDO="sudo"
else
  echo "need root to install:$missing" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
# apt's own progress is shown only when it fails.
log=$(mktemp)
# shellcheck disable=SC2086
if ! { $SUDO apt-get update -qq && $SUDO apt-get install -y -qq --no-install-recommends $missing; } >"$log" 2>&1; then
  cat "$log"
  rm -f "$log"
  echo "installing$missing failed" >&2
  exit 1
fi
rm -f "$log"
