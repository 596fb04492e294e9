#!/bin/sh
# Runs the page's tests in Debian's chromium (page_test.mjs), with
# playwright-core and ical.js as package-lock.json pins them, installed
# here by npm ci the first time. Exits 77, skipped with the reason, where node, chromium
# or the page (make web) is missing.
#   run.sh PAGE PLOVEX PLOVEX_ICS PLOVEX_GENERATE SOURCE_DIR
set -eu
here=$(cd "$(dirname "$0")" && pwd)
command -v node >/dev/null || { echo "skipped: node is not installed"; exit 77; }
chromium=${CHROMIUM:-$(command -v chromium || true)}
[ -n "$chromium" ] || { echo "skipped: chromium is not installed (apt install chromium)"; exit 77; }
[ -f "$1" ] || { echo "skipped: the page is not built: $1 (make web)"; exit 77; }
# Installed again whenever a pin has moved since.
stale=$(cd "$here" && node -p "Object.entries(require('./package.json').dependencies).filter(([name, pin]) => {
  try { return require('./node_modules/' + name + '/package.json').version !== pin } catch { return true }
}).map(([name, pin]) => name + ' ' + pin).join(', ')")
if [ -n "$stale" ]; then
  command -v npm >/dev/null || { echo "skipped: npm is not installed (apt install npm)"; exit 77; }
  echo "installing $stale as package-lock.json pins them"
  (cd "$here" && npm ci --no-audit --no-fund --loglevel=error)
fi
CHROMIUM=$chromium exec node "$here/page_test.mjs" "$@"
