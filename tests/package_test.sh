#!/bin/sh
# Builds the Debian package and checks its fields and contents.
#   package_test.sh BUILD_DIR
set -eu
build=$1
command -v dpkg-deb >/dev/null && command -v dpkg-shlibdeps >/dev/null || exit 77
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

(cd "$build" && cpack -G DEB -B "$work" >/dev/null)
deb=$(ls "$work"/plovex_*.deb)
dpkg-deb -c "$deb" | awk '{ print $1, $6 }' | grep -v '^d' | sort >"$work/contents"
printf '%s\n' '-rw-r--r-- ./usr/share/man/man1/plovex.1' '-rw-r--r-- ./usr/share/man/man1/plovex-ics.1' \
  '-rwxr-xr-x ./usr/bin/plovex' '-rwxr-xr-x ./usr/bin/plovex-ics' | sort >"$work/expected"
diff "$work/expected" "$work/contents"

field() { dpkg-deb -f "$deb" "$1"; }
test "$(field Package)" = plovex
test -n "$(field Version)"
test -n "$(field Maintainer)"
test "$(field Section)" = utils
test -n "$(field Description)"
field Depends | grep -q 'libc6'
echo "package $(basename "$deb") holds the program and its manual page"
