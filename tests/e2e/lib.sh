# Shared by the end-to-end tests: a lighttpd of our own on a free loopback
# port, serving a private copy of the sample application, and the checks.
#
# Environment (set by tests/e2e/CMakeLists.txt):
#   E2E_APP_DIR     the built sample application (order.cgi and templates)
#   E2E_CLIENT      the e2e_client helper
#   E2E_WORK_ROOT   where each test keeps its server, configuration and
#                   responses (inside the build tree)
#   E2E_EXPECTED    the expected responses in the source tree
#   E2E_SOURCE_DIR  the source tree (the server configuration comes from
#                   scripts/lighttpd-conf.sh)

set -uo pipefail
# Bytes, not characters: lengths, grep and sed work on the raw bytes.
export LC_ALL=C

for v in E2E_APP_DIR E2E_CLIENT E2E_WORK_ROOT E2E_EXPECTED E2E_SOURCE_DIR; do
  if [ -z "${!v:-}" ]; then
    echo "FATAL: $v is not set (run the tests through ctest)" >&2
    exit 2
  fi
done

[ -x "$E2E_CLIENT" ] || {
  echo "FATAL: $E2E_CLIENT is missing; build the e2e_client target" >&2
  exit 2
}

# The requests whose whole responses are kept under expected/ (the
# exact_bytes group checks them; the load test sends them again): the
# prefilled form (a query and the cookies a reply sets) and a reply.
PREFILL_QUERY='item=Green+tea&qty=2'
PREFILL_COOKIE='name=Zo%C3%AB+%3Ci%3EO%27Brien%3C%2Fi%3E; email=zoe%40example.org'
REPLY_BODY='name=Ann+%22A%26B%22+Smith&email=ann%40example.org&item=Green+tea&qty=2&item=&qty=&item=%3Cscones%3E&qty=12&item=&qty=&item=&qty=&extra=gift+wrap&extra=insurance&note=Ring+twice.'

FAILURES=0
CHECKS=0
SERVER_PID=""
PORT=""

die() {
  echo "FATAL: $*" >&2
  exit 2
}

fail() {
  FAILURES=$((FAILURES + 1))
  echo "FAIL: $*" >&2
}

pass() {
  CHECKS=$((CHECKS + 1))
}

need_program() { # name, how to get it
  command -v "$1" >/dev/null 2>&1 ||
    die "$1 is not installed; $2 (make test installs it)"
}

# A fresh work directory for test GROUP: htdocs/ (the document root) and
# cgi-bin/ (a copy of the application with its templates, so that a test
# may remove or break templates without touching the build).
setup_work() {
  # Debian installs the server in /usr/sbin, often not on a user's PATH.
  LIGHTTPD=$(PATH="$PATH:/usr/sbin:/sbin:/usr/local/sbin" command -v lighttpd) ||
    die "lighttpd is not installed; install it with: apt-get install lighttpd (make test installs it)"
  need_program curl "install it with: apt-get install curl"
  [ -x "$E2E_APP_DIR/order.cgi" ] ||
    die "$E2E_APP_DIR/order.cgi is missing; build the order_example target"
  WORK="$E2E_WORK_ROOT/$1"
  rm -rf "$WORK"
  mkdir -p "$WORK/htdocs" "$WORK/cgi-bin" "$WORK/out" || die "cannot create $WORK"
  cp "$E2E_APP_DIR"/order.cgi "$E2E_APP_DIR"/*.htm "$WORK/cgi-bin/" ||
    die "cannot copy the application"
  printf '<!DOCTYPE html>\n<title>cgibind</title>\n<a href="/cgi-bin/order.cgi">order form</a>\n' \
    >"$WORK/htdocs/index.html"
  CGI_DIR="$WORK/cgi-bin"
}

# The server's configuration: the one make demo serves, with an error log
# of its own and a Server header without a version, so that responses
# compare byte for byte.
write_conf() {
  {
    bash "$E2E_SOURCE_DIR/scripts/lighttpd-conf.sh" "$PORT" "$WORK/htdocs" "$CGI_DIR"
    printf 'server.errorlog = "%s"\nserver.tag = "lighttpd"\n' "$WORK/error.log"
  } >"$WORK/lighttpd.conf" || die "cannot write $WORK/lighttpd.conf"
}

stop_server() {
  if [ -n "$SERVER_PID" ]; then
    kill "$SERVER_PID" 2>/dev/null
    wait "$SERVER_PID" 2>/dev/null
    SERVER_PID=""
  fi
}
trap stop_server EXIT
trap 'stop_server; exit 130' INT TERM

start_server() {
  local _
  for _ in 1 2 3 4 5; do
    PORT=$("$E2E_CLIENT" freeport) || die "no free port"
    write_conf
    "$LIGHTTPD" -tt -f "$WORK/lighttpd.conf" >"$WORK/config-check.log" 2>&1 ||
      die "lighttpd rejects $WORK/lighttpd.conf: $(cat "$WORK/config-check.log")"
    "$LIGHTTPD" -D -f "$WORK/lighttpd.conf" >>"$WORK/lighttpd.out" 2>&1 &
    SERVER_PID=$!
    # Up when it accepts a connection and is still our process (another
    # one may have taken the port in between: then try another port).
    if "$E2E_CLIENT" wait "$PORT" 200 2>/dev/null && kill -0 "$SERVER_PID" 2>/dev/null; then
      BASE="http://127.0.0.1:$PORT"
      # shellcheck disable=SC2034  # used by the scripts that source this
      APP="$BASE/cgi-bin/order.cgi"
      return 0
    fi
    stop_server
  done
  die "lighttpd did not start; see $WORK/lighttpd.out and $WORK/error.log"
}

# request NAME CURL-ARGS... : one request with curl; the status goes to
# $WORK/out/NAME.status, the headers (CRs removed) to NAME.headers, the
# body as it came to NAME.body. A transfer that curl finds incomplete
# (fewer bytes than announced, a connection closed early) is a failure.
request() {
  local name=$1
  shift
  local status rc
  status=$(curl -sS --max-time 60 -o "$WORK/out/$name.body" -D "$WORK/out/$name.raw-headers" \
    -w '%{http_code}' "$@" 2>"$WORK/out/$name.curl-err")
  rc=$?
  echo "$status" >"$WORK/out/$name.status"
  tr -d '\r' <"$WORK/out/$name.raw-headers" >"$WORK/out/$name.headers" 2>/dev/null
  if [ $rc -ne 0 ]; then
    fail "$name: curl exit $rc (incomplete response?): $(cat "$WORK/out/$name.curl-err")"
    return 1
  fi
  pass
}

body_of() { echo "$WORK/out/$1.body"; }

expect_eq() { # description expected actual
  if [ "$2" = "$3" ]; then pass; else fail "$1: '$3', expected '$2'"; fi
}

# The number of body lines that match a basic regular expression.
expect_count() { # name regex count [description]
  expect_eq "$1: lines with ${4:-"'$2'"}" "$3" "$(grep -c -- "$2" "$WORK/out/$1.body")"
}

expect_status() { # name code
  local got
  got=$(cat "$WORK/out/$1.status" 2>/dev/null)
  if [ "$got" = "$2" ]; then pass; else fail "$1: status $got, expected $2"; fi
}

expect_has() { # name text [description]
  if grep -qF -- "$2" "$WORK/out/$1.body"; then pass; else
    fail "$1: body lacks ${3:-"'$2'"}"
  fi
}

expect_lacks() { # name text [description]
  if grep -qF -- "$2" "$WORK/out/$1.body"; then
    fail "$1: body holds ${3:-"'$2'"}"
  else pass; fi
}

expect_header() { # name "Header: value" (an exact line)
  if grep -qxF -- "$2" "$WORK/out/$1.headers"; then pass; else
    fail "$1: no header line '$2'; got: $(tr '\n' '|' <"$WORK/out/$1.headers")"
  fi
}

expect_header_count() { # name header-name count
  local got
  got=$(grep -ci "^$2:" "$WORK/out/$1.headers")
  if [ "$got" = "$3" ]; then pass; else fail "$1: $got '$2' headers, expected $3"; fi
}

expect_same() { # description expected-file actual-file
  if cmp -s "$2" "$3"; then pass; else
    fail "$1: $3 differs from $2"
    diff <(od -c "$2") <(od -c "$3") | head -20 >&2
  fi
}

# The headers that the application adds to the server's own: exactly the
# library's Content-type and the given Set-Cookie lines, nothing else.
expect_cgi_headers() { # name set-cookie-count
  expect_header "$1" "Content-type: text/html"
  expect_header_count "$1" "Content-type" 1
  expect_header_count "$1" "Set-Cookie" "$2"
  local extra
  extra=$(grep -viE '^(HTTP/|Content-type: text/html$|Set-Cookie: |Content-Length: |Date: |Server: lighttpd$|Accept-Ranges: bytes$|Connection: |$)' \
    "$WORK/out/$1.headers")
  if [ -z "$extra" ]; then pass; else fail "$1: unexpected header lines: $extra"; fi
}

# The server's error log holds the application's standard error too
# (lines without the server's time stamp). Nothing may be there.
expect_quiet_log() {
  local stray
  stray=$(grep -avE '^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}: \(' "$WORK/error.log" 2>/dev/null)
  # The CGI programs inherit the server's own standard error.
  stray+=$(cat "$WORK/lighttpd.out" 2>/dev/null)
  if [ -z "$stray" ]; then pass; else fail "the application wrote to standard error: $stray"; fi
}

# An HTTP response read off the wire (e2e_client send): complete when its
# head ends in a blank line and its body is as long as Content-Length says.
expect_complete_raw() { # description file
  local file=$2 content head cl body_len
  content=$(cat "$file"; echo x)
  content=${content%x}
  head=${content%%$'\r\n\r\n'*}
  if [ "$head" = "$content" ]; then
    fail "$1: no complete response head in $file (${#content} bytes)"
    return 1
  fi
  cl=$(printf '%s\n' "$head" | tr -d '\r' | sed -n 's/^Content-Length: //Ip' | head -1)
  body_len=$((${#content} - ${#head} - 4))
  if [ -n "$cl" ] && [ "$cl" = "$body_len" ]; then pass; else
    fail "$1: body of $body_len bytes, Content-Length '${cl}'"
    return 1
  fi
}

raw_status() { head -1 "$1" | tr -d '\r' | cut -d' ' -f2; }

# The library's line for a template that cannot be opened: status 35 (not
# found), the fixed text, the resolved file name padded to 265 characters.
open_error_line() { # file-name
  printf 'Error 3     5  - cannot open CGI Display template file %-265.265s\n' "$1"
}

finish() {
  stop_server
  if [ "$FAILURES" -gt 0 ]; then
    echo "$FAILURES check(s) failed ($CHECKS passed); responses in $WORK/out" >&2
    exit 1
  fi
  echo "all $CHECKS checks passed"
  exit 0
}
