#!/usr/bin/env bash
# A FastCGI worker that starts each request with the clear paragraph
# cgibind-table writes (visit.cob): two requests, a visitor with a name
# and topics and one without, through one worker in either order, each
# answered byte for byte as the program answers it run as a CGI process.
# The same worker making either mistake (no clear: the name and notice of
# the visitor before shown to the next; no counter reset: the fields of
# every later request lost) answers one of them wrongly, and the test
# says so: it would fail without the clear. The requests carry
# CGIBIND_DEBUG=1: the correct loop gets no note of its counters, the
# loop without the reset gets one.
#
#   fastcgi_clear_test.sh
#
# Environment: CGIBIND_TABLE, COBC, LIB_DIR, INCLUDE_DIR, WORK as for
# table_test.sh, RUN_ENV. Needs spawn-fcgi and cgi-fcgi (libfcgi-bin).
set -uo pipefail
export LC_ALL=C
here=$(cd "$(dirname "$0")" && pwd)
for v in CGIBIND_TABLE COBC LIB_DIR INCLUDE_DIR WORK; do
  [ -n "${!v:-}" ] || { echo "FAIL: $v is not set" >&2; exit 1; }
done
read -r -a run_env <<<"${RUN_ENV:-}"
read -r -a link_extra <<<"${COBC_LINK_EXTRA:-}"
SPAWN_FCGI=$(PATH="$PATH:/usr/sbin:/sbin" command -v spawn-fcgi) ||
  { echo "FAIL: spawn-fcgi is not installed; apt-get install spawn-fcgi" >&2; exit 1; }
command -v cgi-fcgi >/dev/null ||
  { echo "FAIL: cgi-fcgi is not installed; apt-get install libfcgi-bin" >&2; exit 1; }

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
worker=""
stop_worker() {
  if [ -n "$worker" ]; then
    kill "$worker" 2>/dev/null
    wait "$worker" 2>/dev/null
    worker=""
  fi
}
trap stop_worker EXIT

w="$WORK/fastcgi-clear"
rm -rf "$w" && mkdir -p "$w"
"$CGIBIND_TABLE" --name VISITOR-NAME=name --table "$w/visit-table.cpy" \
  --procedure "$w/visit-proc.cpy" "$here/visit.cpy" VISIT ||
  { echo "FAIL: cgibind-table failed" >&2; exit 1; }
"$COBC" -x -fstatic-call -I "$here" -I "$w" -I "$INCLUDE_DIR" -o "$w/visit.cgi" \
  "$here/visit.cob" -L "$LIB_DIR" -lcgibind -Q "-Wl,-rpath,$LIB_DIR" \
  "${link_extra[@]}" >"$w/cobc.out" 2>&1 ||
  { echo "FAIL: cobc failed: $(cat "$w/cobc.out")" >&2; exit 1; }
cp "$here/visit.htm" "$w/visit.htm"

# The two requests, by name.
query() {
  case $1 in
    ann) echo "name=Ann&topics=cobol&topics=cgi" ;;
    nobody) echo "topics=web" ;;
  esac
}
# What the program answers run as a CGI process.
for r in ann nobody; do
  env -i "${run_env[@]}" CGIBIND_DEBUG=1 REQUEST_METHOD=GET "QUERY_STRING=$(query "$r")" \
    "$w/visit.cgi" </dev/null >"$w/$r.cgi" 2>"$w/$r.cgi.err"
done
grep -q 'Welcome back, Ann!' "$w/ann.cgi" || fail "the CGI answer to ann: $(cat "$w/ann.cgi")"
grep -q 'Hello, stranger.' "$w/nobody.cgi" || fail "the CGI answer to nobody: $(cat "$w/nobody.cgi")"

# serve MISTAKE FIRST SECOND: both requests through one fresh worker (the
# program with MISTAKE as its argument); the answers in MISTAKE-FIRST-SECOND.N.
serve() {
  local mistake=$1 tag="$1-$2-$3" socket="$w/visit.socket" n=1 r
  rm -f "$socket"
  "$SPAWN_FCGI" -n -s "$socket" -- /usr/bin/env "${run_env[@]}" \
    "$w/visit.cgi" "$mistake" >>"$w/worker.out" 2>&1 &
  worker=$!
  for _ in $(seq 100); do
    [ -S "$socket" ] && break
    sleep 0.05
  done
  [ -S "$socket" ] || { fail "the worker did not start listening"; stop_worker; return; }
  for r in "$2" "$3"; do
    env -i CGIBIND_DEBUG=1 REQUEST_METHOD=GET "QUERY_STRING=$(query "$r")" \
      cgi-fcgi -bind -connect "$socket" </dev/null >"$w/$tag.$n" 2>"$w/$tag.$n.err"
    n=$((n + 1))
  done
  stop_worker
}
# same MISTAKE FIRST SECOND: whether both answers are the CGI ones.
same() {
  serve "$1" "$2" "$3"
  cmp -s "$w/$1-$2-$3.1" "$w/$2.cgi" && cmp -s "$w/$1-$2-$3.2" "$w/$3.cgi"
}

for order in "ann nobody" "nobody ann"; do
  # shellcheck disable=SC2086  # the two names of the order
  if ! same clear $order; then
    set -- $order
    fail "with the clear, $1 then $2: the answers differ from the CGI ones"
    diff "$w/$1.cgi" "$w/clear-$1-$2.1" >&2
    diff "$w/$2.cgi" "$w/clear-$1-$2.2" >&2
  fi
done
# With CGIBIND_DEBUG on, the correct loop gets no note of its counters
# (the name shown twice in the page included).
for f in "$w"/clear-*.err "$w"/*.cgi.err; do
  if grep -q counter "$f"; then
    fail "a note on counters for a correct loop ($(basename "$f")): $(grep counter "$f")"
  fi
done
# The mistakes show: the visitor before leaks into the next answer, or
# the next visitor's fields are not filled (and the notes say why).
if same no-clear ann nobody; then
  fail "without the clear, nobody after ann got the CGI answer: the test would not see the leak"
else
  grep -q 'Welcome back, Ann!' "$w/no-clear-ann-nobody.2" ||
    fail "without the clear, nobody after ann: $(cat "$w/no-clear-ann-nobody.2")"
fi
if same no-reset nobody ann; then
  fail "without the counter reset, ann after nobody got the CGI answer: the test would not see the lost fields"
else
  grep -q 'Hello, stranger.' "$w/no-reset-nobody-ann.2" ||
    fail "without the counter reset, ann after nobody: $(cat "$w/no-reset-nobody-ann.2")"
  grep -q 'table entry 1 "name" at byte 0: counter 2 is not 0 at the start of the accept' \
    "$w/no-reset-nobody-ann.2.err" ||
    fail "without the counter reset, no note of the counter: $(cat "$w/no-reset-nobody-ann.2.err")"
fi
[ "$failures" -eq 0 ] || exit 1
echo "ok: each request its own answer with the clear; the leak and the lost fields without it"
