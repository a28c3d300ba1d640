#!/bin/sh
# Compares the dynamic symbols liblog.so defines with the names listed in
# the exports directory (one demangled name per line, '#' starts a comment).
set -eu
lib=$1
dir=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
nm -D --defined-only -C "$lib" | sed -E 's/^[0-9a-f]+ [A-Za-z] //' | sort -u > "$tmp/actual"
cat "$dir"/*.txt | sed -e 's/#.*//' -e 's/[[:space:]]*$//' | grep -v '^$' | sort -u > "$tmp/expected"
if ! diff -u "$tmp/expected" "$tmp/actual" > "$tmp/diff"; then
  echo "exported symbols differ from the lists in $dir (- listed only, + exported only):"
  cat "$tmp/diff"
  exit 1
fi
echo "$(wc -l < "$tmp/actual") exported symbols match"
