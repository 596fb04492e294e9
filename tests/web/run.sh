#!/bin/sh
# Runs the page's tests (page_test.mjs) in one of Debian's browsers,
# headless: chromium or firefox-esr, with puppeteer-core, ical.js and
# axe-core as package-lock.json pins them, installed here by npm ci the
# first time. Exits 77, skipped with the reason, where node, npm, the
# browser or the page (make web) is missing.
#   run.sh ENGINE PAGE PLOVEX PLOVEX_ICS PLOVEX_GENERATE SOURCE_DIR
# ENGINE: chromium or firefox.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
engine=$1
command -v node >/dev/null || { echo "skipped: node is not installed"; exit 77; }
case $engine in
chromium)
  CHROMIUM=${CHROMIUM:-$(command -v chromium || true)}
  [ -n "$CHROMIUM" ] || { echo "skipped: chromium is not installed (apt install chromium)"; exit 77; }
  export CHROMIUM ;;
firefox)
  FIREFOX=${FIREFOX:-$(command -v firefox-esr || command -v firefox || true)}
  [ -n "$FIREFOX" ] || { echo "skipped: firefox-esr is not installed (apt install firefox-esr)"; exit 77; }
  export FIREFOX ;;
*) echo "run.sh: no engine named '$engine'"; exit 2 ;;
esac
[ -f "$2" ] || { echo "skipped: the page is not built: $2 (make web)"; exit 77; }
# Installed again whenever a pin has moved since, by one run at a time:
# CTest starts the tests of both browsers together, and two npm ci in one
# folder remove each other's files.
exec 9<"$here/package-lock.json"
if command -v flock >/dev/null; then flock 9; fi
stale=$(cd "$here" && node -p "Object.entries(require('./package.json').dependencies).filter(([name, pin]) => {
  try { return require('./node_modules/' + name + '/package.json').version !== pin } catch { return true }
}).map(([name, pin]) => name + ' ' + pin).join(', ')")
if [ -n "$stale" ]; then
  command -v npm >/dev/null || { echo "skipped: npm is not installed (apt install npm)"; exit 77; }
  echo "installing $stale as package-lock.json pins them"
  (cd "$here" && npm ci --no-audit --no-fund --loglevel=error)
fi
exec 9<&-
# A home of its own: Firefox writes a profile, and the tests may run as a
# user whose home is not theirs to write.
HOME=$(mktemp -d)
export HOME
trap 'rm -rf "$HOME"' EXIT
node "$here/page_test.mjs" "$@"
