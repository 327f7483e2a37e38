# Shared by the end-to-end tests: a web server of our own on a free
# loopback port (lighttpd, Apache httpd with mod_cgid, or nginx with
# fcgiwrap), serving a private copy of the sample application, and the
# checks.
#
# Environment (set by tests/e2e/CMakeLists.txt):
#   E2E_APP_DIR     the built sample application (order.cgi and templates)
#   E2E_LIBRARY     the built libcgibind.so, E2E_LIBRARY_SONAME its soname
#   E2E_CLIENT      the e2e_client helper
#   E2E_WORK_ROOT   where each test keeps its configuration, logs and
#                   responses (inside the build tree)
#   E2E_EXPECTED    the expected responses in the source tree
#   E2E_SOURCE_DIR  the source tree (the server configurations come from
#                   scripts/lighttpd-conf.sh, apache-conf.sh, nginx-conf.sh)

set -uo pipefail
# Bytes, not characters: lengths, grep and sed work on the raw bytes.
export LC_ALL=C

for v in E2E_APP_DIR E2E_LIBRARY E2E_LIBRARY_SONAME E2E_CLIENT E2E_WORK_ROOT E2E_EXPECTED \
  E2E_SOURCE_DIR; do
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
SERVER=lighttpd
SERVER_PID=""
HELPER_PID=""
SITE=""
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

# Debian installs the servers in /usr/sbin, often not on a user's PATH.
find_server_program() { # name package
  PATH="$PATH:/usr/sbin:/sbin:/usr/local/sbin" command -v "$1" ||
    die "$1 is not installed; install it with: apt-get install $2 (make test installs it)"
}

# A fresh work directory for test GROUP behind SERVER (lighttpd, apache or
# nginx): $WORK in the build tree for configuration, logs and responses,
# and $SITE, a directory the server's user may enter wherever the build
# tree is, with htdocs/ (the document root), cgi-bin/ (a copy of the
# application with its templates, so that a test may remove or break
# templates without touching the build), lib/ (the library, found through
# LD_LIBRARY_PATH in the server's environment: the programs' rpath names
# the build tree, which that user may not be able to read) and run/.
setup_work() { # group [server]
  SERVER=${2:-lighttpd}
  case "$SERVER" in
    lighttpd) LIGHTTPD=$(find_server_program lighttpd lighttpd) || exit 2 ;;
    apache) APACHE=$(find_server_program apache2 apache2-bin) || exit 2 ;;
    nginx)
      NGINX=$(find_server_program nginx nginx) || exit 2
      FCGIWRAP=$(find_server_program fcgiwrap fcgiwrap) || exit 2
      ;;
    *) die "unknown server '$SERVER' (lighttpd, apache or nginx)" ;;
  esac
  need_program curl "install it with: apt-get install curl"
  [ -x "$E2E_APP_DIR/order.cgi" ] ||
    die "$E2E_APP_DIR/order.cgi is missing; build the order_example target"
  WORK="$E2E_WORK_ROOT/$SERVER/$1"
  rm -rf "$WORK"
  mkdir -p "$WORK/out" || die "cannot create $WORK"
  SITE=$(mktemp -d "${TMPDIR:-/tmp}/cgibind-e2e-XXXXXX") || die "cannot create a site directory"
  chmod 755 "$SITE"
  mkdir -p "$SITE/htdocs" "$SITE/cgi-bin" "$SITE/lib" "$SITE/run" || die "cannot fill $SITE"
  # Started as root, the servers run the programs as www-data; fcgiwrap
  # (as www-data) makes its socket in run/.
  SERVER_USER=""
  if [ "$(id -u)" -eq 0 ]; then
    SERVER_USER=www-data
    chown "$SERVER_USER:" "$SITE/run" || die "cannot give $SITE/run to $SERVER_USER"
  fi
  cp "$E2E_APP_DIR"/order.cgi "$E2E_APP_DIR"/*.htm "$SITE/cgi-bin/" ||
    die "cannot copy the application"
  cp -L "$E2E_LIBRARY" "$SITE/lib/$E2E_LIBRARY_SONAME" || die "cannot copy the library"
  # The upload example, built beside the order form.
  upload_dir="$E2E_APP_DIR/../upload"
  if [ -x "$upload_dir/upload.cgi" ]; then
    cp "$upload_dir"/upload.cgi "$upload_dir"/*.htm "$SITE/cgi-bin/" ||
      die "cannot copy the upload example"
  fi
  printf '<!DOCTYPE html>\n<title>cgibind</title>\n<a href="/cgi-bin/order.cgi">order form</a>\n' \
    >"$SITE/htdocs/index.html"
  chmod -R a+rX "$SITE/htdocs" "$SITE/cgi-bin" "$SITE/lib"
  CGI_DIR="$SITE/cgi-bin"
}

# The server's configuration: the one docs/web-servers.md gives (for
# lighttpd the one make demo serves), with its logs in $WORK and, for
# lighttpd, a Server header without a version, so that responses compare
# byte for byte.
write_conf() {
  case "$SERVER" in
    lighttpd)
      {
        bash "$E2E_SOURCE_DIR/scripts/lighttpd-conf.sh" "$PORT" "$SITE/htdocs" "$CGI_DIR" "$WORK"
        printf 'server.tag = "lighttpd"\n'
      } >"$WORK/server.conf"
      ;;
    apache)
      bash "$E2E_SOURCE_DIR/scripts/apache-conf.sh" "$PORT" "$SITE/htdocs" "$CGI_DIR" \
        "$SITE/run" "$WORK" >"$WORK/server.conf"
      ;;
    nginx)
      bash "$E2E_SOURCE_DIR/scripts/nginx-conf.sh" "$PORT" "$SITE/htdocs" "$CGI_DIR" \
        "$SITE/run/fcgiwrap.socket" "$SITE/run" "$WORK" >"$WORK/server.conf"
      ;;
  esac
  [ $? -eq 0 ] || die "cannot write $WORK/server.conf"
}

check_conf() {
  case "$SERVER" in
    lighttpd) "$LIGHTTPD" -tt -f "$WORK/server.conf" ;;
    apache) "$APACHE" -t -f "$WORK/server.conf" ;;
    nginx) "$NGINX" -t -p "$SITE/run" -c "$WORK/server.conf" ;;
  esac >"$WORK/config-check.log" 2>&1 ||
    die "$SERVER rejects $WORK/server.conf: $(cat "$WORK/config-check.log")"
}

# Each server (and fcgiwrap) in a session of its own, in the foreground,
# with the library's directory in its environment; its standard output
# and error go to $WORK/SERVER.out.
launch() { # pid-variable command...
  local var=$1
  shift
  LD_LIBRARY_PATH="$SITE/lib" setsid "$@" >>"$WORK/$SERVER.out" 2>&1 </dev/null &
  printf -v "$var" '%s' "$!"
}

stop_process() { # pid-variable [whole session]
  local pid=${!1}
  [ -n "$pid" ] || return 0
  if [ "${2:-}" = session ]; then kill -TERM -- "-$pid" 2>/dev/null; else kill "$pid" 2>/dev/null; fi
  wait "$pid" 2>/dev/null
  printf -v "$1" '%s' ""
}

# The server, then fcgiwrap with every program it runs (its children do
# not end with it), then the site directory.
stop_server() {
  stop_process SERVER_PID
  stop_process HELPER_PID session
  if [ -n "$SITE" ]; then
    chmod -R u+rwX "$SITE" 2>/dev/null
    rm -rf "$SITE"
    SITE=""
  fi
}
trap stop_server EXIT
trap 'stop_server; exit 130' INT TERM

start_server() {
  local _
  if [ "$SERVER" = nginx ]; then
    # fcgiwrap with several children (Debian's service starts one: it
    # then runs one program at a time), and -f: the programs' standard
    # error goes to nginx's error log.
    local as_user=()
    [ -z "$SERVER_USER" ] ||
      as_user=(setpriv --reuid="$SERVER_USER" --regid="$SERVER_USER" --clear-groups)
    launch HELPER_PID "${as_user[@]}" "$FCGIWRAP" -c 4 -f -s "unix:$SITE/run/fcgiwrap.socket"
    for _ in $(seq 100); do
      [ -S "$SITE/run/fcgiwrap.socket" ] && break
      sleep 0.05
    done
    [ -S "$SITE/run/fcgiwrap.socket" ] || die "fcgiwrap did not start; see $WORK/$SERVER.out"
  fi
  for _ in 1 2 3 4 5; do
    PORT=$("$E2E_CLIENT" freeport) || die "no free port"
    write_conf
    check_conf
    case "$SERVER" in
      lighttpd) launch SERVER_PID "$LIGHTTPD" -D -f "$WORK/server.conf" ;;
      apache) launch SERVER_PID "$APACHE" -f "$WORK/server.conf" -DFOREGROUND ;;
      nginx) launch SERVER_PID "$NGINX" -p "$SITE/run" -c "$WORK/server.conf" ;;
    esac
    # Up when it accepts a connection and is still our process (another
    # one may have taken the port in between: then try another port).
    if "$E2E_CLIENT" wait "$PORT" 200 2>/dev/null && kill -0 "$SERVER_PID" 2>/dev/null; then
      BASE="http://127.0.0.1:$PORT"
      # shellcheck disable=SC2034  # used by the scripts that source this
      APP="$BASE/cgi-bin/order.cgi"
      return 0
    fi
    stop_process SERVER_PID
  done
  die "$SERVER did not start; see $WORK/$SERVER.out and $WORK/error.log"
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

# Header names are compared without regard to case (Apache and nginx send
# the program's "Content-type" as "Content-Type"); values exactly.
expect_header() { # name "Header: value" (an exact line)
  if awk -v want="$2" 'BEGIN { wn = tolower(substr(want, 1, index(want, ":"))); wv = substr(want, index(want, ":") + 1) }
      tolower(substr($0, 1, index($0, ":"))) == wn && substr($0, index($0, ":") + 1) == wv { found = 1 }
      END { exit !found }' "$WORK/out/$1.headers"; then pass; else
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

# The header lines each server adds of its own to a program's response.
SERVER_HEADERS='HTTP/|Content-Length: |Date: |Server: (lighttpd|Apache|nginx)$|Accept-Ranges: bytes$|Connection: |Keep-Alive: |Transfer-Encoding: chunked$|$'

# The headers that the application adds to the server's own: exactly the
# library's Content-type and the given Set-Cookie lines, nothing else.
expect_cgi_headers() { # name set-cookie-count
  expect_header "$1" "Content-type: text/html"
  expect_header_count "$1" "Content-type" 1
  expect_header_count "$1" "Set-Cookie" "$2"
  local extra
  extra=$(grep -viE "^(Content-type: text/html\$|Set-Cookie: |$SERVER_HEADERS)" \
    "$WORK/out/$1.headers")
  if [ -z "$extra" ]; then pass; else fail "$1: unexpected header lines: $extra"; fi
}

# What the programs wrote to standard error, as the server logged it:
# lighttpd keeps it in a log of its own (server.breakagelog), Apache's
# mod_cgid copies its lines into the error log as they are, nginx logs
# each as "FastCGI sent in stderr". Anything on the server's own standard
# error counts too.
cgi_stderr() {
  case "$SERVER" in
    lighttpd) cat "$WORK/cgi-stderr.log" 2>/dev/null ;;
    apache) grep -av '^\[' "$WORK/error.log" 2>/dev/null ;;
    nginx) grep -a 'FastCGI sent in stderr' "$WORK/error.log" 2>/dev/null ;;
  esac
  grep -av '^nginx: \[warn\] the "user" directive' "$WORK/$SERVER.out" 2>/dev/null
}

# Forgets what the programs wrote to standard error so far (after a case
# whose complaint is expected).
forget_cgi_stderr() {
  case "$SERVER" in
    lighttpd) : >"$WORK/cgi-stderr.log" ;;
    *) : >"$WORK/error.log" ;;
  esac
  : >"$WORK/$SERVER.out"
}

# Nothing may have come from the programs' standard error; lighttpd's
# error log holds only its own lines (with its time stamp) besides.
expect_quiet_log() {
  local stray
  stray=$(cgi_stderr)
  if [ "$SERVER" = lighttpd ]; then
    stray+=$(grep -avE '^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}: \(' "$WORK/error.log" 2>/dev/null)
  fi
  if [ -z "$stray" ]; then pass; else
    fail "the application wrote to standard error ($SERVER): $(printf '%s' "$stray" | od -c | head -20)"
  fi
}

# An HTTP response read off the wire (e2e_client send): complete when its
# head ends in a blank line and its body is as long as Content-Length
# says, or ends with the last chunk.
expect_complete_raw() { # description file
  if "$E2E_CLIENT" body <"$2" >/dev/null 2>"$2.body-err"; then pass; else
    fail "$1: incomplete response in $2: $(cat "$2.body-err")"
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
