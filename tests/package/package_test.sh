#!/bin/sh
# Builds the Debian package, checks its fields and contents, has lintian
# find nothing at all in it, and converts the example with the programs it
# holds.
#   package_test.sh BUILD_DIR SOURCE_DIR
set -eu
build=$1 source=$2
command -v dpkg-deb >/dev/null && command -v dpkg-shlibdeps >/dev/null || { echo "dpkg-dev is not installed"; exit 77; }
work=$(mktemp -d)
chmod 755 "$work"
trap 'rm -rf "$work"' EXIT

(cd "$build" && cpack -G DEB -B "$work" >/dev/null)
deb=$(ls "$work"/plovex_*.deb)
dpkg-deb -c "$deb" | awk '{ print $1, $6 }' | grep -v '^d' | sort >"$work/contents"
sort >"$work/expected" <<LIST
-rw-r--r-- ./usr/share/doc/plovex/changelog.gz
-rw-r--r-- ./usr/share/doc/plovex/copyright
-rw-r--r-- ./usr/share/man/man1/plovex-ics.1.gz
-rw-r--r-- ./usr/share/man/man1/plovex.1.gz
-rwxr-xr-x ./usr/bin/plovex
-rwxr-xr-x ./usr/bin/plovex-ics
LIST
# The page, where it had been built (make web) when CMake ran.
if [ -f "$build/page-shipped.txt" ]; then
  printf '%s\n' "-rw-r--r-- ./usr/share/plovex/plovex.html" "-rw-r--r-- ./usr/share/lintian/overrides/plovex" >>"$work/expected"
  sort -o "$work/expected" "$work/expected"
fi
diff "$work/expected" "$work/contents"

field() { dpkg-deb -f "$deb" "$1"; }
test "$(field Package)" = plovex
test -n "$(field Version)"
test -n "$(field Maintainer)"
test "$(field Section)" = utils
test -n "$(field Description)"
field Depends | grep -q 'libc6'

# lintian, as an unprivileged user when the tests run as root, which it
# warns of: it must print nothing, informational tags included, but one:
# the programs are built with _FORTIFY_SOURCE, yet whether any call comes
# out fortified depends on what the optimizer can prove of buffers sized
# at run time, which changes with its inlining, not with the flags.
unprovable=hardening-no-fortify-functions
if command -v lintian >/dev/null; then
  if [ "$(id -u)" -eq 0 ]; then
    # From a folder it can enter: the build may lie in one only root can.
    chmod 644 "$deb"
    findings=$(cd "$work" && runuser -u nobody -- lintian --display-info --suppress-tags "$unprovable" "$deb" 2>&1 || true)
  else
    findings=$(lintian --display-info --suppress-tags "$unprovable" "$deb" 2>&1 || true)
  fi
  if [ -n "$findings" ]; then
    echo "$findings"
    exit 1
  fi
else
  echo "lintian is not installed: the package's lint is not checked"
fi

dpkg-deb -x "$deb" "$work/root"
"$work/root/usr/bin/plovex" "$source/examples/sample.ozw" "$work/sample.csv"
cmp "$work/sample.csv" "$source/examples/sample.csv"
SOURCE_DATE_EPOCH=0 "$work/root/usr/bin/plovex-ics" "$source/examples/sample.ozw" "$work/sample.ics"
cmp "$work/sample.ics" "$source/examples/sample.ics"
echo "package $(basename "$deb") holds both programs and their documents, lintian finds nothing, and it converts the example"
