#!/bin/sh
# Installs the Debian packages of the named groups (cmake/packages.txt)
# that this machine lacks: with apt-get as root, else through sudo, saying
# first what and why. A package whose command this machine has counts as
# there (npm comes inside some builds of nodejs). The Windows group comes
# without what it recommends.
#   install-packages.sh GROUP...
set -eu
list="$(dirname "$0")/packages.txt"
missing() {
  for pkg in $(sed -n "s/^$1: //p" "$list"); do
    dpkg -s "$pkg" >/dev/null 2>&1 || command -v "$pkg" >/dev/null || printf ' %s' "$pkg"
  done
}
updated=""
for group in "$@"; do
  pkgs=$(missing "$group")
  [ -n "$pkgs" ] || continue
  echo "Installing what the $group stage needs from Debian's packages:$pkgs"
  if [ "$(id -u)" -eq 0 ]; then
    as_root=""
  elif command -v sudo >/dev/null; then
    as_root="sudo"
  else
    echo "Not root, and no sudo: install them, then run this again."
    exit 1
  fi
  [ -n "$updated" ] || $as_root apt-get update -qq
  updated=yes
  recommends=""
  [ "$group" != windows ] || recommends="--no-install-recommends"
  DEBIAN_FRONTEND=noninteractive $as_root apt-get install -y -qq $recommends $pkgs >/dev/null
done
