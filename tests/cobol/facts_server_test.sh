#!/usr/bin/env bash
# CGIBIND_MAX_BODY through real servers, with tests/cobol/facts.cob:
#
#   facts_server_test.sh REQUEST_TOOL FACTS_PROGRAM E2E_CLIENT
#
# lighttpd runs facts as a CGI program with the limit in the environment it
# gives its programs (setenv.add-environment): a body over it is answered
# 413 and stores nothing, a smaller one is taken. One FastCGI worker under
# spawn-fcgi, started with the limit: a request over it, then a normal one
# on the same worker, each answered as alone; a request's own
# CGIBIND_MAX_BODY parameter does not change the worker's limit.
set -uo pipefail
tool=$1 facts=$2 client=$3
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
find_program() { # name package
  PATH="$PATH:/usr/sbin:/sbin" command -v "$1" || {
    echo "FATAL: $1 is not installed; apt-get install $2 (make test installs it)" >&2
    exit 2
  }
}
lighttpd=$(find_program lighttpd lighttpd) || exit 2
spawn_fcgi=$(find_program spawn-fcgi spawn-fcgi) || exit 2
command -v curl >/dev/null || { echo "FATAL: curl is not installed" >&2; exit 2; }

work=$(mktemp -d)
chmod 755 "$work"
pids=()
cleanup() {
  for p in "${pids[@]+"${pids[@]}"}"; do kill "$p" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/htdocs" "$work/cgi-bin" "$work/logs"
cp "$facts" "$work/cgi-bin/facts.cgi"
cp "$(dirname "$facts")/facts.htm" "$work/cgi-bin/"
# The program finds the library by the run path of the build tree; a
# server started as root runs it as www-data, who must reach it too.
chmod -R a+rX "$work"
user_line=""
[ "$(id -u)" -eq 0 ] && user_line='server.username = "www-data"'

# --- lighttpd, CGI -------------------------------------------------------
port=$("$client" freeport) || { echo "FATAL: no free port" >&2; exit 2; }
cat >"$work/lighttpd.conf" <<CONF
server.modules = ("mod_alias", "mod_cgi", "mod_setenv")
server.bind = "127.0.0.1"
server.port = $port
server.document-root = "$work/htdocs"
server.errorlog = "$work/logs/error.log"
server.breakagelog = "$work/logs/cgi-stderr.log"
$user_line
alias.url = ("/cgi-bin/" => "$work/cgi-bin/")
cgi.assign = (".cgi" => "")
setenv.add-environment = ("CGIBIND_MAX_BODY" => "16")
CONF
chmod 777 "$work/logs"
"$lighttpd" -D -f "$work/lighttpd.conf" &
pids+=($!)
"$client" wait "$port" 200 || { cat "$work/logs/error.log" >&2; echo "FATAL: lighttpd did not start" >&2; exit 2; }
url="http://127.0.0.1:$port/cgi-bin/facts.cgi"
got=$(curl -s -w '%{http_code}' -d note=abc -d csv=0123456789 "$url")
case "$got" in
  *'body status 1</p>'*'note: "", -1 bytes sent'*413) ;;
  *) fail "lighttpd, a body over the limit: $got" ;;
esac
grep -q 'cgibind: request body refused: CONTENT_LENGTH over CGIBIND_MAX_BODY 16' \
  "$work/logs/cgi-stderr.log" || fail "lighttpd: no refusal line in the program's standard error"
got=$(curl -s -w '%{http_code}' -d note=abc "$url")
case "$got" in
  *'body status 0</p>'*'note: "abc", 3 bytes sent'*200) ;;
  *) fail "lighttpd, a body under the limit: $got" ;;
esac

# --- spawn-fcgi, one FastCGI worker --------------------------------------
socket="$work/facts.sock"
CGIBIND_MAX_BODY=16 "$spawn_fcgi" -n -s "$socket" -- "$work/cgi-bin/facts.cgi" \
  >"$work/logs/worker.out" 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -S "$socket" ] && break; sleep 0.05; done
[ -S "$socket" ] || { cat "$work/logs/worker.out" >&2; echo "FATAL: no worker socket" >&2; exit 2; }
ask() { "$tool" --fastcgi "$socket" -m 10 "$@" "$work/cgi-bin/facts.cgi" 2>"$work/err"; }
got=$(ask -d note=abc -d csv=0123456789)
case "$got" in
  'Status: 413'*'body status 1</p>'*) ;;
  *) fail "FastCGI, a body over the limit: $got" ;;
esac
grep -q 'request body refused' "$work/err" || fail "FastCGI: no refusal line on the request's error stream"
got=$(ask -d note=abc)
case "$got" in
  *'body status 0</p>'*'note: "abc", 3 bytes sent'*) ;;
  *) fail "FastCGI, the next request on the same worker: $got" ;;
esac
got=$(ask --env CGIBIND_MAX_BODY=100000 -d note=abc -d csv=0123456789)
case "$got" in
  'Status: 413'*) ;;
  *) fail "FastCGI, a request's own CGIBIND_MAX_BODY changed the limit: $got" ;;
esac

[ "$failures" -eq 0 ] || { echo "$failures failure(s)" >&2; exit 1; }
echo "all checks passed"
