#!/bin/sh
# Installs into a temporary prefix, converts the bundled example with the
# installed program, and checks that the manual page is installed.
#   install_test.sh BUILD_DIR SOURCE_DIR
set -eu
build=$1 source=$2
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT

cmake --install "$build" --prefix "$prefix" >/dev/null
test -x "$prefix/bin/plovex"
test -s "$prefix/share/man/man1/plovex.1"
cmp "$prefix/share/man/man1/plovex.1" "$source/doc/plovex.1"
"$prefix/bin/plovex" "$source/examples/sample.ozw" "$prefix/sample.csv"
cmp "$prefix/sample.csv" "$source/examples/sample.csv"
echo "installed and converted the example"
