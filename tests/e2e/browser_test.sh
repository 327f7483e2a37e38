#!/usr/bin/env bash
# The browser test: lighttpd as for the other end-to-end tests, then
# browser.test.mjs drives Debian's Chromium through playwright-core
# against it and against session.cgi (tests/cobol/session.cob).
# Screenshots go to $E2E_WORK_ROOT/lighttpd/browser/screenshots/.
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
# The program that keeps a name in a cookie through a redirect, beside the
# application.
[ -x "${E2E_SESSION_PROGRAM:-}" ] ||
  die "E2E_SESSION_PROGRAM (session.cgi) is missing; build the e2e_session_program target"
cp "$E2E_SESSION_PROGRAM" "$CGI_DIR/session.cgi" || die "cannot copy session.cgi"
# The same application as a Shift_JIS site: its pages say so, and the
# program runs under a Shift_JIS locale, from a directory of its own (where
# its templates are) through order-sjis.cgi.
mkdir -p "$CGI_DIR/sjis" || die "cannot create $CGI_DIR/sjis"
cp "$CGI_DIR/order.cgi" "$CGI_DIR/sjis/order.bin" || die "cannot copy the application"
for t in "$CGI_DIR"/*.htm; do
  sed 's/charset="utf-8"/charset="Shift_JIS"/' "$t" >"$CGI_DIR/sjis/${t##*/}" ||
    die "cannot write $CGI_DIR/sjis/${t##*/}"
done
cat >"$CGI_DIR/order-sjis.cgi" <<'SCRIPT'
#!/bin/sh
LC_ALL=ja_JP.SJIS exec "$(dirname "$0")/sjis/order.bin"
SCRIPT
chmod +x "$CGI_DIR/order-sjis.cgi"
start_server
mkdir -p "$WORK/screenshots"
APP_URL="$APP" SESSION_URL="$BASE/cgi-bin/session.cgi" SJIS_APP_URL="$BASE/cgi-bin/order-sjis.cgi" \
  SCREENSHOT_DIR="$WORK/screenshots" CHROMIUM="$chromium_path" \
  node "$here/browser.test.mjs"
rc=$?
expect_eq "exit status of browser.test.mjs" 0 "$rc"
expect_quiet_log
echo "screenshots: $WORK/screenshots"
finish
