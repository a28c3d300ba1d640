#!/bin/sh
# Builds liblog and runs the demo host. Usage: scripts/demo.sh [log-dir]
set -eu
cd "$(dirname "$0")/.."
scripts/setup.sh
jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/release -j "$jobs" --target liblog_demo >/dev/null
exec build/release/tools/demo/liblog_demo "${1:-./demo-logs}"
