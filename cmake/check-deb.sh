#!/bin/sh
# Checks what `make package` made before it is offered: a .deb that
# names the libraries it needs (dpkg-shlibdeps, from dpkg-dev, finds them)
# and holds the page. A package short of either is removed.
#   check-deb.sh DEB
set -eu
deb=$1
fault() {
  echo "$deb: $1"
  rm -f "$deb"
  exit 1
}
[ -f "$deb" ] || { echo "no package was made: $deb"; exit 1; }
depends=$(dpkg-deb -f "$deb" Depends)
case $depends in
*libc6*) ;;
*) fault "its Depends field names no libc6 ('$depends'): dpkg-shlibdeps (dpkg-dev) did not run" ;;
esac
dpkg-deb -c "$deb" | grep -q ' \./usr/share/plovex/plovex\.html$' || fault "the page is missing (make web)"
echo "$deb (Depends: $depends)"
