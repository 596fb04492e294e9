#!/bin/sh
# Installs into a temporary prefix, converts the bundled example with both
# installed programs, and checks that the manual pages are installed.
#   install_test.sh BUILD_DIR SOURCE_DIR
set -eu
build=$1 source=$2
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT

cmake --install "$build" --prefix "$prefix" >/dev/null
for page in plovex plovex-ics; do
  test -x "$prefix/bin/$page"
  gzip -dc "$prefix/share/man/man1/$page.1.gz" | cmp - "$build/$page.1"
done
test -s "$prefix/share/doc/plovex/copyright"
gzip -t "$prefix/share/doc/plovex/changelog.gz"
"$prefix/bin/plovex" "$source/examples/sample.ozw" "$prefix/sample.csv"
cmp "$prefix/sample.csv" "$source/examples/sample.csv"
SOURCE_DATE_EPOCH=0 "$prefix/bin/plovex-ics" "$source/examples/sample.ozw" "$prefix/sample.ics"
cmp "$prefix/sample.ics" "$source/examples/sample.ics"
echo "installed both programs and converted the example with each"
