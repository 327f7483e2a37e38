#!/usr/bin/env bash
# JSON through a real web server and browser: jsonorder.cgi
# (tests/cobol/jsonorder.cob) behind lighttpd as for the other end-to-end
# tests, first with curl (the exact bytes of a reply), then
# json_browser.test.mjs drives Debian's Chromium through playwright-core:
# json-order.html posts JSON with fetch() and shows the reply. The one
# malformed body it sends leaves exactly the library's refusal line on
# the program's standard error. Screenshots go to
# $E2E_WORK_ROOT/lighttpd/json_browser/screenshots/.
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
[ -x "${E2E_JSON_PROGRAM:-}" ] ||
  die "E2E_JSON_PROGRAM (jsonorder.cgi) is missing; build the e2e_json_program target"

setup_work json_browser
cp "$E2E_JSON_PROGRAM" "$CGI_DIR/jsonorder.cgi" || die "cannot copy jsonorder.cgi"
cp "$here/json-order.html" "$SITE/htdocs/" || die "cannot copy json-order.html"
chmod a+rX "$CGI_DIR/jsonorder.cgi" "$SITE/htdocs/json-order.html"
start_server

# The reply to the body of the COBOL test, byte for byte as the program
# gave it there, and its header through the server.
cobol_case=$E2E_SOURCE_DIR/tests/cobol
request json-post -X POST -H 'Content-Type: application/json' \
  --data-binary "@$cobol_case/input/jsonorder-post.in" "$BASE/cgi-bin/jsonorder.cgi"
expect_status json-post 200
expect_header json-post "Content-Type: application/json; charset=utf-8"
sed '1,/^$/d' "$cobol_case/expected/jsonorder-post.out" >"$WORK/out/json-post.want"
expect_same "reply to jsonorder-post.in" "$WORK/out/json-post.want" "$(body_of json-post)"
expect_quiet_log

mkdir -p "$WORK/screenshots"
PAGE_URL="$BASE/json-order.html" SCREENSHOT_DIR="$WORK/screenshots" CHROMIUM="$chromium_path" \
  node "$here/json_browser.test.mjs"
rc=$?
expect_eq "exit status of json_browser.test.mjs" 0 "$rc"
expect_eq "the program's standard error" \
  "cgibind: accept: JSON body refused at byte 18: a member name in double quotes was expected" \
  "$(cgi_stderr)"
forget_cgi_stderr
expect_quiet_log
echo "screenshots: $WORK/screenshots"
finish
