#!/bin/sh
# Builds liblog and runs the demo host.
# Usage: scripts/demo.sh [LOG-DIR]          default backend: files under LOG-DIR
#        scripts/demo.sh --loggerd [LOG-DIR] the host talks to the stand-in log
#                                            daemon, which prints what it receives
# Without LOG-DIR each run logs into a fresh ./demo-logs/run-DATE-TIME.
set -eu
cd "$(dirname "$0")/.."
mode=filelog
if [ "${1:-}" = "--loggerd" ]; then
  mode=loggerd
  shift
fi
dir=${1:-./demo-logs/run-$(date +%Y%m%d-%H%M%S)}
mkdir -p "$dir"
scripts/setup.sh build
jobs=$(nproc 2>/dev/null || echo 2)
# The demo shares build/release with scripts/test.sh; a tree this script
# configures first leaves the tests out, which need packages the demo does not.
tests=""
[ -f build/release/CMakeCache.txt ] || tests=-DLIBLOG_BUILD_TESTS=OFF
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo $tests >/dev/null
cmake --build build/release -j "$jobs" --target liblog_demo logstand logview >/dev/null
bin=build/release/tools

if [ "$mode" = filelog ]; then
  "$bin/demo/liblog_demo" "$dir"
  echo "== logview $dir (every line of every file, merged by time)"
  "$bin/logview/logview" "$dir" || true
  echo "== logview --summary $dir"
  "$bin/logview/logview" --summary "$dir" || true
  exit 0
fi

# The stand-in binds the daemon sockets and device paths under a scratch
# root; the library finds them there through VOSTEL_LOG_DEVICE_ROOT.
root=$(mktemp -d)
trap 'kill "$stand" 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$root"' EXIT
"$bin/logstand/logstand" --root "$root" --timeout 10 > "$root/records.txt" 2>&1 &
stand=$!
i=0
while [ ! -S "$root/dev/socket/loggerd_write" ] && [ $i -lt 50 ]; do sleep 0.1; i=$((i + 1)); done
VOSTEL_LOG_BACKEND=loggerd VOSTEL_LOG_DEVICE_ROOT="$root" "$bin/demo/liblog_demo" "$dir"
sleep 0.5
kill "$stand" 2>/dev/null || true
wait "$stand" 2>/dev/null || true
echo "== what the stand-in log daemon received"
cat "$root/records.txt"
