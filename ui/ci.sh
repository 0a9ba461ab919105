#!/usr/bin/env bash
# Checks, builds and tests the installer page: type check, bundle, unit tests, then the browser
# tests in Debian's Chromium. Runs from any directory. Expects the packages listed in
# scripts/apt/ui.txt to be installed already; never downloads a browser.
set -euo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")"

export PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1
CHROMIUM_PATH="${CHROMIUM_PATH:-/usr/bin/chromium}"
export CHROMIUM_PATH
if [[ ! -x "$CHROMIUM_PATH" ]]; then
  echo "ui/ci.sh: no Chromium at $CHROMIUM_PATH (install the packages in scripts/apt/ui.txt)" >&2
  exit 1
fi

echo "== ui: npm ci"
npm ci --no-audit --no-fund
echo "== ui: type check"
npm run check
echo "== ui: build"
npm run build
echo "== ui: unit tests"
npm test
echo "== ui: browser tests"
npx playwright test
