#!/bin/sh
# Installs what building and testing liblog needs on Debian 12, skipping
# packages that are already there. Needs root (or sudo).
set -eu

packages="cmake g++ gcc make pkg-config libgtest-dev libminizip-dev zlib1g-dev clang libclang-rt-14-dev \
libbenchmark-dev faketime binutils rsyslog lnav"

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
$SUDO apt-get update -qq
# shellcheck disable=SC2086
$SUDO apt-get install -y -qq --no-install-recommends $missing
