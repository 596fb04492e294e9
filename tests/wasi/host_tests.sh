#!/bin/sh
# Runs the end-to-end suites of the build machine's tests ($1) on the
# WebAssembly modules ($2, $3) under node's WASI (run.mjs), so that each
# must leave the same bytes, messages and status as the native programs.
# Exits 77, skipped, where the build machine's tests or node are missing;
# re-run CMake once they are built, to list their tests one by one.
# Node 20 needs --no-turbo-fast-api-calls for exports of 300,000 lines.
host_tests=$1 plovex=$2 plovex_ics=$3 suites=$4
if [ ! -x "$host_tests" ]; then
  echo "skipped: the build machine's tests are not built: $host_tests (make test first)"
  exit 77
fi
if ! command -v node >/dev/null; then
  echo "skipped: node is not installed"
  exit 77
fi
here=$(cd "$(dirname "$0")" && pwd)
# Each program runs in a folder of its own.
plovex=$(realpath "$plovex") plovex_ics=$(realpath "$plovex_ics")
# The runner where any user can reach it: some tests run as a user of their own, and
# the source may lie in a folder that only its owner can enter.
runner=$(mktemp -d)
trap 'rm -rf "$runner"' EXIT
cp "$here/run.mjs" "$runner/"
chmod 755 "$runner"
chmod 644 "$runner/run.mjs"
PLOVEX_TEST_SYSTEM=wasi PLOVEX_UNDER_TEST=$plovex PLOVEX_ICS_UNDER_TEST=$plovex_ics \
  PLOVEX_TEST_RUNNER="node --no-warnings --no-turbo-fast-api-calls $runner/run.mjs" \
  "$host_tests" --gtest_filter="$suites"
