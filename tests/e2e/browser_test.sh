#!/usr/bin/env bash
# The browser test: lighttpd as for the other end-to-end tests, then
# browser.test.mjs drives Debian's Chromium through playwright-core
# against it. Screenshots go to $E2E_WORK_ROOT/lighttpd/browser/screenshots/.
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=lib.sh
. "$here/lib.sh"

: "${E2E_SOURCE_DIR:?run the tests through ctest}"
need_program node "install Node.js 20 or later (apt-get install nodejs npm)"
chromium_path=${CHROMIUM:-$(command -v chromium || command -v chromium-browser || true)}
[ -n "$chromium_path" ] ||
  die "no chromium on PATH; install it with: apt-get install chromium (or set CHROMIUM)"
[ -f "$E2E_SOURCE_DIR/node_modules/playwright-core/package.json" ] ||
  die "playwright-core is not installed; run: (cd $E2E_SOURCE_DIR && npm ci)"

setup_work browser
start_server
mkdir -p "$WORK/screenshots"
APP_URL="$APP" SCREENSHOT_DIR="$WORK/screenshots" CHROMIUM="$chromium_path" \
  node "$here/browser.test.mjs"
rc=$?
expect_eq "exit status of browser.test.mjs" 0 "$rc"
expect_quiet_log
echo "screenshots: $WORK/screenshots"
finish
