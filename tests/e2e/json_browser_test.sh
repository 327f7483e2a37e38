#!/usr/bin/env bash
# JSON through a real web server and browser: the example
# examples/jsonorder (jsonorder.cgi and its page jsonorder.htm) behind
# lighttpd as for the other end-to-end tests, first with curl (the exact
# bytes of a reply; the JSON that docs/cobol.md shows; a body that is not
# JSON, 400; a body over CGIBIND_MAX_BODY, 413), then
# json_browser.test.mjs drives Debian's Chromium through playwright-core:
# the page that the program serves posts JSON with fetch() and shows the
# reply. Each refused body leaves
# exactly the library's line on the program's standard error.
# Screenshots go to $E2E_WORK_ROOT/lighttpd/json_browser/screenshots/.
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
[ -x "${E2E_JSON_DIR:-}/jsonorder.cgi" ] ||
  die "E2E_JSON_DIR/jsonorder.cgi is missing; build the jsonorder_example target"

setup_work json_browser
cp "$E2E_JSON_DIR/jsonorder.cgi" "$E2E_JSON_DIR/jsonorder.htm" "$CGI_DIR/" ||
  die "cannot copy the JSON example"
# The same program with a body limit of 64 bytes.
cat >"$CGI_DIR/jsonorder-small.cgi" <<'SCRIPT'
#!/bin/sh
CGIBIND_MAX_BODY=64 exec "$(dirname "$0")/jsonorder.cgi"
SCRIPT
chmod a+rX "$CGI_DIR"/jsonorder*
chmod +x "$CGI_DIR/jsonorder-small.cgi"
start_server

# An order with every kind of value (escapes, a surrogate pair, raw
# UTF-8, numbers, an element without a quantity, members in another
# order), and totals and an outcome of its own, which the program's
# replace: the reply byte for byte.
order="$WORK/out/order.json"
cat >"$order" <<'JSON'
{"customer":"Zo\u00eb \"Z\" <b>","ship_to":{"city":"København","zip":2100},"items":[{"product":"Grüner Tee","qty":2},{"product":"ink"},{"qty":"12","product":"pen \ud83d\udd8a"}],"tags":["gift","express"],"totals":{"pieces":"999"},"outcome":"forged"}
JSON
request json-post -X POST -H 'Content-Type: application/json' --data-binary "@$order" \
  "$BASE/cgi-bin/jsonorder.cgi"
expect_status json-post 200
expect_header json-post "Content-Type: application/json; charset=utf-8"
expect_same "reply to the order" "$E2E_EXPECTED/jsonorder-post.json" "$(body_of json-post)"
expect_quiet_log

# The JSON of docs/cobol.md, as the page sends it and as the program
# answers: its lines joined without their indentation, it is its own
# reply.
doc_json=$(awk '$0 == "```json" { on = 1; next } on && $0 == "```" { exit } on' \
  "$E2E_SOURCE_DIR/docs/cobol.md" | sed 's/^ *//' | tr -d '\n')
[ -n "$doc_json" ] || fail "no JSON block in docs/cobol.md"
request json-doc -X POST -H 'Content-Type: application/json' --data-binary "$doc_json" \
  "$BASE/cgi-bin/jsonorder.cgi"
expect_status json-doc 200
expect_eq "reply to the JSON of docs/cobol.md" "$doc_json" "$(cat "$(body_of json-doc)")"

# A body that is not JSON: 400, every field as the record was cleared.
request json-bad -X POST -H 'Content-Type: application/json' --data-binary '{"customer":"Ann",}' \
  "$BASE/cgi-bin/jsonorder.cgi"
expect_status json-bad 400
expect_header json-bad "Content-Type: application/json; charset=utf-8"
expect_eq "reply to a body that is not JSON" \
  '{"customer":"","ship_to":{"city":"","zip":""},"items":[],"tags":[],"totals":{"line_count":"0","pieces":"0"},"outcome":"not JSON"}' \
  "$(cat "$(body_of json-bad)")"
expect_eq "the program's standard error" \
  "cgibind: accept: JSON body refused at byte 18: a member name in double quotes was expected" \
  "$(cgi_stderr)"
forget_cgi_stderr

# The order again, over the limit of 64 bytes: 413, nothing of it taken.
request json-large -X POST -H 'Content-Type: application/json' --data-binary "@$order" \
  "$BASE/cgi-bin/jsonorder-small.cgi"
expect_status json-large 413
expect_has json-large '"outcome":"too large"'
expect_has json-large '"customer":""'
expect_eq "the program's standard error" \
  "cgibind: request body refused: CONTENT_LENGTH over CGIBIND_MAX_BODY 64" \
  "$(cgi_stderr)"
forget_cgi_stderr
expect_quiet_log

mkdir -p "$WORK/screenshots"
PAGE_URL="$BASE/cgi-bin/jsonorder.cgi" SCREENSHOT_DIR="$WORK/screenshots" CHROMIUM="$chromium_path" \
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
