#!/bin/sh
# Installs the build tree into a scratch prefix and builds two consumers
# against it: a C host through pkg-config and a C++ host through the CMake
# package. Usage: check_install.sh BUILD_DIR SOURCE_DIR
set -eu
build=$1
src=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
pc=$(dirname "$(find "$prefix" -name liblog.pc | head -n 1)")
libdir=$(dirname "$(find "$prefix" -name 'liblog.so' | head -n 1)")
export PKG_CONFIG_PATH="$pc"
export LD_LIBRARY_PATH="$libdir"

# shellcheck disable=SC2046
cc -std=c99 -Wall -Wextra -pedantic -Werror "$src/c_consumer/main.c" \
   $(pkg-config --cflags --libs liblog) -o "$work/c_consumer"
(cd "$work" && ./c_consumer "$work/c-logs")

cmake -S "$src/cpp_consumer" -B "$work/cpp" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/cpp" >/dev/null
"$work/cpp/cpp_consumer"
# What contrib/ ships for other programs is installed as it is.
contrib=$src/../../../contrib
cmp "$prefix/share/lnav/formats/liblog/liblog.json" "$contrib/lnav/liblog.json"
cmp "$prefix/share/liblog/rsyslog/liblog-client.conf" "$contrib/rsyslog/liblog-client.conf"
cmp "$prefix/share/liblog/rsyslog/liblog-central.conf" "$contrib/rsyslog/liblog-central.conf"
echo "both consumers built against $prefix and ran"
