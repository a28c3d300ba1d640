#!/bin/sh
# Follows the README as a host developer would: installs the build tree
# under $HOME/.local with the README's install command, writes the README's
# example host and CMakeLists.txt, runs the README's pkg-config and CMake
# commands as they stand, and looks for the example's line in its log.
# HOME is a scratch directory, so nothing outside it is touched.
# Usage: check_readme.sh BUILD_DIR README
set -eu
build=$1
readme=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME="$work/home"
mkdir -p "$HOME/app"

# The fenced block that follows the marker line <!-- readme-example: NAME -->.
block() {
  awk -v marker="<!-- readme-example: $1 -->" '
    $0 == marker { found = 1; next }
    found == 1 && /^```/ { found = 2; next }
    found == 2 && /^```/ { exit }
    found == 2 { print }' "$readme"
}

for name in app.c "build with pkg-config" CMakeLists.txt "build with cmake"; do
  if [ -z "$(block "$name")" ]; then
    echo "README has no example block '$name'" >&2
    exit 1
  fi
done

# The install line of the README, run against this build tree.
install_line=$(grep -E '^cmake --install build/release ' "$readme" | head -n 1)
[ -n "$install_line" ] || { echo "README has no 'cmake --install build/release' line" >&2; exit 1; }
eval "$(printf '%s\n' "$install_line" | sed "s|build/release|\"$build\"|")" >/dev/null

block app.c >"$HOME/app/app.c"
block CMakeLists.txt >"$HOME/app/CMakeLists.txt"

cd "$HOME/app"
echo "== pkg-config"
block "build with pkg-config" >build-pc.sh
out=$(sh -eu build-pc.sh)
printf '%s\n' "$out" | grep -E 'INFO \[[0-9]+:[0-9]+\] \[net\] connected to example\.org$' ||
  { printf '%s\n' "$out"; echo "the log line was not found" >&2; exit 1; }
log=$(grep -rl 'connected to example.org' "$HOME/.app-logs")
case $log in
  "$HOME"/.app-logs/[0-9]*/common-app-*.log) ;;
  *) echo "the line is in $log, not in a dated common file" >&2; exit 1 ;;
esac

echo "== find_package"
rm -rf "$HOME/.app-logs"
block "build with cmake" >build-cmake.sh
sh -eu build-cmake.sh >cmake.out 2>&1 || { cat cmake.out; exit 1; }
grep -r 'connected to example.org' "$HOME/.app-logs"
