#!/bin/sh
# Lints the page's JavaScript and its tests with ESLint, as package-lock.json
# pins it, installed here by npm ci where it is missing or has moved.
#   lint.sh SOURCE_DIR
set -eu
here=$(cd "$(dirname "$0")" && pwd)
if [ "$(cd "$here" && node -p "try { require('./node_modules/eslint/package.json').version } catch { '' }")" != \
     "$(cd "$here" && node -p "require('./package.json').dependencies.eslint")" ]; then
  (cd "$here" && npm ci --no-audit --no-fund --loglevel=error)
fi
cd "$1"
exec "$here/node_modules/.bin/eslint" --config "$here/eslint.config.mjs" --max-warnings 0 web tests/web bench
