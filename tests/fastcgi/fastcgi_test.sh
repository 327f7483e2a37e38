#!/usr/bin/env bash
# FastCGI tests: the sample application (and a small loop program,
# loop.cob) as FastCGI programs, one group per run:
#
#   fastcgi_test.sh differential|faults|lighttpd|nginx|apache|pools|soak|setenv
#
#   differential  the end-to-end request set through one worker (spawn-fcgi,
#                 cgi-fcgi as the client) in three orders: every response,
#                 and what went to the error stream, byte for byte what the
#                 same request gets from the program run as a CGI process
#   faults        the environment of one request only, the program's own
#                 DISPLAY output in order with the library's, DISPLAY UPON
#                 SYSERR on the error stream, a client gone mid-response, and
#                 SIGTERM during a request (that request finished, then the
#                 worker ends), and a libfcgi that cannot be loaded (none
#                 is: the library has its own responder)
#   lighttpd      lighttpd mod_fastcgi starting several processes itself
#   nginx         nginx fastcgi_pass to spawn-fcgi workers on a Unix socket
#   apache        Apache httpd mod_fcgid starting the processes itself
#   pools         two TCP pools on 127.0.0.2 and 127.0.0.3 behind one nginx
#                 upstream; one is killed during a bounded load, and every
#                 GET is still answered, none wrong
#   soak          10,000 requests through one worker behind nginx: mixed
#                 sizes, 2 MiB bodies, clients that go away; none lost or
#                 wrong, the worker's memory and descriptors flat
#   setenv        setenv.cob changing its environment in every request,
#                 under valgrind: each request's own, and no memory error
#
# Environment: that of tests/e2e/lib.sh, and FASTCGI_LOOP_PROGRAM (the
# built loop.cob), LOAD_CHECK (tests/load/check.lua).
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source-path=SCRIPTDIR source=../e2e/lib.sh
. "$here/../e2e/lib.sh"
# shellcheck source=servers.sh
. "$here/servers.sh"

SPAWN_FCGI=$(PATH="$PATH:/usr/sbin:/sbin" command -v spawn-fcgi) || SPAWN_FCGI=""
need_tools() {
  need_program cgi-fcgi "install it with: apt-get install libfcgi-bin"
  [ -n "$SPAWN_FCGI" ] || die "spawn-fcgi is not installed; apt-get install spawn-fcgi (make test installs it)"
}

# A worker of PROGRAM on the Unix socket SOCKET, in the foreground of its
# own process (spawn-fcgi -n): WORKER_PID is the program itself.
# In a sanitizer build the allocator holds freed blocks back for a while
# (its quarantine): kept small, so that the worker's memory shows the
# library's.
start_worker() { # socket program
  rm -f "$1"
  ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}quarantine_size_mb=1" \
    "$SPAWN_FCGI" -n -s "$1" -M 0666 -- "$2" >>"$WORK/worker.out" 2>&1 &
  WORKER_PID=$!
  PIDS+=("$WORKER_PID")
  local _
  for _ in $(seq 100); do
    [ -S "$1" ] && return 0
    sleep 0.05
  done
  die "the worker did not start listening on $1"
}

# One request through cgi-fcgi to the worker on SOCKET, or run as a CGI
# process: the environment is exactly the request's, the body standard
# input. Standard output and error go to OUT.out and OUT.err.
#   serve fcgi|cgi SOCKET-OR-PROGRAM OUT BODY-FILE VAR=VALUE...
serve() {
  local how=$1 target=$2 out=$3 body=$4
  shift 4
  if [ "$how" = fcgi ]; then
    env -i "$@" cgi-fcgi -bind -connect "$target" <"$body" >"$out.out" 2>"$out.err"
  else
    (cd "$(dirname "$target")" && env -i "$@" "$target" <"$body" >"$out.out" 2>"$out.err")
  fi
}

# --- The request set ---------------------------------------------------------
# One request a line: NAME|QUERY|COOKIE|BODY-FILE|CONTENT_LENGTH, a method of
# GET when BODY-FILE is "-", else POST; CONTENT_LENGTH "=" stands for the
# body's own length, "unset" for none.
write_request_set() {
  local set="$WORK/requests" b="$WORK/bodies"
  mkdir -p "$b"
  : >"$b/empty"
  printf '%s' "$REPLY_BODY" >"$b/reply"
  printf '%s' 'name=&item=Tea&qty=lots&extra=express' >"$b/form-errors"
  printf '%s' 'name=A&item=Tea&qty=1&extra=free+beer' >"$b/extra-unknown"
  printf '%s' 'item=&qty=x&extra=nope' >"$b/several"
  printf '%s' 'name=Eve%0D%0ASet-Cookie%3A+admin%3D1&item=Tea&qty=1' >"$b/inject"
  local size
  for size in 4095 4097 65536 1048576 2097100; do
    { printf 'name=Big+Body&item=Tea&qty=7&extra=express&pad='
      head -c "$size" /dev/zero | tr '\0' 'x'; } >"$b/pad-$size"
  done
  cat >"$set" <<SET
form||||
form-prefilled|$PREFILL_QUERY|$PREFILL_COOKIE|-|
form-query|item=Green+tea&qty=2||-|
cookie-markup||name=%3Cb%3E%22x%22%26|-|
reply|||$b/reply|=
reply-cookie||$PREFILL_COOKIE|$b/reply|=
form-errors|||$b/form-errors|=
extra-unknown|||$b/extra-unknown|=
several|||$b/several|=
inject|||$b/inject|=
pad-4095|||$b/pad-4095|=
pad-4097|||$b/pad-4097|=
pad-65536|||$b/pad-65536|=
pad-1048576|||$b/pad-1048576|=
pad-2097100|||$b/pad-2097100|=
short-body|||$b/reply|400
no-length|||$b/empty|unset
too-long|||$b/reply|99999999999
empty-body|||$b/empty|=
no-parameters|||$b/empty|none
SET
}

# The environment of request LINE (the set's format) into REQUEST_ENV, its
# body file into REQUEST_BODY.
request_env() {
  local name query cookie body length
  IFS='|' read -r name query cookie body length <<<"$1"
  REQUEST_NAME=$name
  REQUEST_ENV=()
  REQUEST_BODY="$WORK/bodies/empty"
  [ "$length" = none ] && return 0
  if [ -z "$body" ] || [ "$body" = - ]; then
    REQUEST_ENV+=(REQUEST_METHOD=GET)
  else
    REQUEST_ENV+=(REQUEST_METHOD=POST CONTENT_TYPE=application/x-www-form-urlencoded)
    REQUEST_BODY=$body
    case "$length" in
      =) REQUEST_ENV+=("CONTENT_LENGTH=$(wc -c <"$body")") ;;
      unset) ;;
      *) REQUEST_ENV+=("CONTENT_LENGTH=$length") ;;
    esac
  fi
  REQUEST_ENV+=("QUERY_STRING=$query" SCRIPT_NAME=/cgi-bin/order.cgi SERVER_PROTOCOL=HTTP/1.1)
  [ -n "$cookie" ] && REQUEST_ENV+=("HTTP_COOKIE=$cookie")
  return 0
}

# --- Differential ---------------------------------------------------------------
group_differential() {
  need_tools
  write_request_set
  local line n=0
  mkdir -p "$WORK/cgi"
  while IFS= read -r line; do
    request_env "$line"
    serve cgi "$CGI_DIR/order.cgi" "$WORK/cgi/$REQUEST_NAME" "$REQUEST_BODY" "${REQUEST_ENV[@]}"
    n=$((n + 1))
  done <"$WORK/requests"

  start_worker "$WORK/order.socket" "$CGI_DIR/order.cgi"
  local worker=$WORKER_PID order k=0
  for order in forward reverse shuffled; do
    case $order in
      forward) cat "$WORK/requests" ;;
      reverse) tac "$WORK/requests" ;;
      # A fixed shuffle, each request twice.
      shuffled) { cat "$WORK/requests"; cat "$WORK/requests"; } | awk 'BEGIN{srand(19)} {print rand() "\t" $0}' | sort -n | cut -f2- ;;
    esac >"$WORK/order-$order"
    mkdir -p "$WORK/fcgi-$order"
    while IFS= read -r line; do
      request_env "$line"
      k=$((k + 1))
      serve fcgi "$WORK/order.socket" "$WORK/fcgi-$order/$k-$REQUEST_NAME" "$REQUEST_BODY" "${REQUEST_ENV[@]}"
      expect_same "$order $k $REQUEST_NAME: response" "$WORK/cgi/$REQUEST_NAME.out" "$WORK/fcgi-$order/$k-$REQUEST_NAME.out"
      expect_same "$order $k $REQUEST_NAME: error stream" "$WORK/cgi/$REQUEST_NAME.err" "$WORK/fcgi-$order/$k-$REQUEST_NAME.err"
    done <"$WORK/order-$order"
  done
  # One worker served them all.
  if kill -0 "$worker" 2>/dev/null; then pass; else fail "the worker ended"; fi
  expect_eq "requests of the set" 20 "$n"
  # The library's message for a length beyond 32 bits reached the error
  # stream in both modes.
  expect_eq "message of too-long" "alloc mem failed" "$(cat "$WORK/cgi/too-long.err")"
}

# --- Faults ----------------------------------------------------------------------
group_faults() {
  need_tools
  [ -x "${FASTCGI_LOOP_PROGRAM:-}" ] || die "FASTCGI_LOOP_PROGRAM is not the built loop program"
  cp "$FASTCGI_LOOP_PROGRAM" "$CGI_DIR/loop.cgi"
  : >"$WORK/empty"
  start_worker "$WORK/loop.socket" "$CGI_DIR/loop.cgi"
  local worker=$WORKER_PID

  # The environment: ONLY_FIRST is set for the first request only; the
  # second sees nothing of it. The program's DISPLAY lines come before and
  # after the library's text in order, and its DISPLAY UPON SYSERR reaches
  # the error stream. Each response as the CGI process gives it.
  local -a first=(REQUEST_METHOD=GET QUERY_STRING=one ONLY_FIRST=yes)
  local -a second=(REQUEST_METHOD=GET QUERY_STRING=two)
  serve cgi "$CGI_DIR/loop.cgi" "$WORK/out/cgi-first" "$WORK/empty" "${first[@]}"
  serve cgi "$CGI_DIR/loop.cgi" "$WORK/out/cgi-second" "$WORK/empty" "${second[@]}"
  serve fcgi "$WORK/loop.socket" "$WORK/out/fcgi-first" "$WORK/empty" "${first[@]}"
  serve fcgi "$WORK/loop.socket" "$WORK/out/fcgi-second" "$WORK/empty" "${second[@]}"
  expect_eq "first response" $'X-Only-First: yes\nContent-type: text/html\n\nquery one name \nafter the text' "$(cat "$WORK/out/fcgi-first.out")"
  expect_eq "second response" $'X-Only-First: \nContent-type: text/html\n\nquery two name \nafter the text' "$(cat "$WORK/out/fcgi-second.out")"
  expect_eq "first error stream" "to the log: one" "$(cat "$WORK/out/fcgi-first.err")"
  local r
  for r in first second; do
    expect_same "$r: as the CGI process" "$WORK/out/cgi-$r.out" "$WORK/out/fcgi-$r.out"
    expect_same "$r: error stream as the CGI process" "$WORK/out/cgi-$r.err" "$WORK/out/fcgi-$r.err"
  done

  # A client gone mid-response: 8 MiB asked for, the client reads a little
  # and closes. The worker goes on with the next request.
  env -i REQUEST_METHOD=GET QUERY_STRING=big=8192 cgi-fcgi -bind -connect "$WORK/loop.socket" </dev/null 2>/dev/null | head -c 1000 >/dev/null
  serve fcgi "$WORK/loop.socket" "$WORK/out/after-gone" "$WORK/empty" "${second[@]}"
  expect_same "after a client gone" "$WORK/out/cgi-second.out" "$WORK/out/after-gone.out"
  if kill -0 "$worker" 2>/dev/null; then pass; else fail "the worker ended when its client went away"; fi

  # SIGTERM while a request's body is still coming: that request is
  # finished and answered in full, then the worker ends.
  local body='name=Ann&item=Tea&qty=1'
  mkfifo "$WORK/body.fifo"
  env -i REQUEST_METHOD=POST CONTENT_LENGTH=${#body} QUERY_STRING=three \
    cgi-fcgi -bind -connect "$WORK/loop.socket" <"$WORK/body.fifo" >"$WORK/out/term.out" 2>"$WORK/out/term.err" &
  local client=$!
  exec 3>"$WORK/body.fifo"
  printf '%s' "${body:0:8}" >&3
  sleep 0.3
  kill -TERM "$worker"
  sleep 0.3
  printf '%s' "${body:8}" >&3
  exec 3>&-
  wait "$client"
  printf '%s' "$body" | (cd "$CGI_DIR" && env -i REQUEST_METHOD=POST CONTENT_LENGTH=${#body} QUERY_STRING=three ./loop.cgi) >"$WORK/out/term-cgi.out" 2>/dev/null
  expect_same "the request SIGTERM came during" "$WORK/out/term-cgi.out" "$WORK/out/term.out"
  local _
  for _ in $(seq 50); do kill -0 "$worker" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$worker" 2>/dev/null; then fail "the worker did not end after SIGTERM"; else pass; fi
  wait "$worker"
  expect_eq "the worker's exit status" 0 "$?"

  # SIGTERM to a worker waiting for its next request: it ends at once.
  start_worker "$WORK/loop.socket" "$CGI_DIR/loop.cgi"
  worker=$WORKER_PID
  serve fcgi "$WORK/loop.socket" "$WORK/out/idle" "$WORK/empty" "${second[@]}"
  expect_same "before the idle SIGTERM" "$WORK/out/cgi-second.out" "$WORK/out/idle.out"
  sleep 0.2
  kill -TERM "$worker"
  for _ in $(seq 50); do kill -0 "$worker" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$worker" 2>/dev/null; then fail "the idle worker did not end after SIGTERM"; else pass; fi
  wait "$worker"
  expect_eq "the idle worker's exit status" 0 "$?"

  # A libfcgi that cannot be loaded (an empty file found first in its
  # place) changes nothing: the library loads no libfcgi. A CGI process
  # gives the same response and error stream; a worker serves its requests
  # and ends on SIGTERM, with nothing on its own standard error.
  mkdir -p "$WORK/nofcgi"
  : >"$WORK/nofcgi/libfcgi.so.0"
  serve cgi "$CGI_DIR/loop.cgi" "$WORK/out/nofcgi-cgi" "$WORK/empty" LD_LIBRARY_PATH="$WORK/nofcgi" "${first[@]}"
  expect_same "CGI, libfcgi unloadable" "$WORK/out/cgi-first.out" "$WORK/out/nofcgi-cgi.out"
  expect_same "CGI, libfcgi unloadable: error stream" "$WORK/out/cgi-first.err" "$WORK/out/nofcgi-cgi.err"
  rm -f "$WORK/nofcgi.socket"
  env -i PATH="$PATH" LD_LIBRARY_PATH="$WORK/nofcgi" \
    "$SPAWN_FCGI" -n -s "$WORK/nofcgi.socket" -- "$CGI_DIR/loop.cgi" \
    >"$WORK/out/nofcgi-worker.out" 2>"$WORK/out/nofcgi-worker.err" &
  worker=$!
  PIDS+=("$worker")
  for _ in $(seq 100); do [ -S "$WORK/nofcgi.socket" ] && break; sleep 0.05; done
  serve fcgi "$WORK/nofcgi.socket" "$WORK/out/nofcgi-first" "$WORK/empty" "${first[@]}"
  serve fcgi "$WORK/nofcgi.socket" "$WORK/out/nofcgi-second" "$WORK/empty" "${second[@]}"
  for r in first second; do
    expect_same "a worker, libfcgi unloadable: $r" "$WORK/out/cgi-$r.out" "$WORK/out/nofcgi-$r.out"
  done
  kill -TERM "$worker"
  for _ in $(seq 50); do kill -0 "$worker" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$worker" 2>/dev/null; then fail "the worker beside an unloadable libfcgi did not end"; else pass; fi
  wait "$worker"
  expect_eq "the worker beside an unloadable libfcgi: exit status" 0 "$?"
  expect_eq "the worker beside an unloadable libfcgi: its own standard error" "" \
    "$(cat "$WORK/out/nofcgi-worker.err")"
}

# --- lighttpd ----------------------------------------------------------------------
# The exactly-checked requests of the end-to-end tests, each several times
# over the processes lighttpd started: the bodies and the application's
# header lines as the CGI program gives them.
exact_requests() { # name -> curl arguments in CURL_ARGS
  case $1 in
    form-prefilled) CURL_ARGS=(-H "Cookie: $PREFILL_COOKIE" "$APP?$PREFILL_QUERY") ;;
    reply) CURL_ARGS=(--data-binary "$REPLY_BODY" "$APP") ;;
    form-errors) CURL_ARGS=(--data-binary 'name=&item=Tea&qty=lots&extra=express' "$APP") ;;
  esac
}

expected_body() { # name -> file
  local http="$E2E_EXPECTED/$1.http" out="$WORK/$1.expected-body"
  local line
  line=$(grep -naxF -m1 -- $'\r' "$http" | cut -d: -f1)
  tail -n +"$((line + 1))" "$http" >"$out"
  echo "$out"
}

check_exact_requests() { # rounds
  local name k
  for name in form-prefilled reply form-errors; do
    exact_requests "$name"
    local want
    want=$(expected_body "$name")
    for k in $(seq "$1"); do
      request "$name-$k" "${CURL_ARGS[@]}"
      expect_status "$name-$k" 200
      expect_same "$name-$k" "$want" "$(body_of "$name-$k")"
      # nginx spells the header's name Content-Type.
      if grep -qix 'Content-type: text/html' "$WORK/out/$name-$k.headers"; then pass; else
        fail "$name-$k: no Content-type: text/html"
      fi
      expect_header_count "$name-$k" "Set-Cookie" "$(grep -c '^Set-Cookie' "$E2E_EXPECTED/$name.http")"
    done
  done
}

group_lighttpd() {
  # The configuration make demo MODE=fastcgi serves, with 3 processes and
  # the sockets in the site directory, which the server's user may enter.
  mkdir -p "$SITE/run/sockets"
  [ -z "$SERVER_USER" ] || chown "$SERVER_USER:" "$SITE/run/sockets"
  write_conf() {
    {
      bash "$E2E_SOURCE_DIR/scripts/lighttpd-conf.sh" "$PORT" "$SITE/htdocs" "$CGI_DIR" "$WORK" \
        3 "$SITE/run/sockets"
      printf 'server.tag = "lighttpd"\n'
    } >"$WORK/server.conf" || die "cannot write $WORK/server.conf"
  }
  start_server
  # lighttpd starts its processes with itself: a start on a port that did
  # not answer in time ended them (SIGTERM, before the program's loop began:
  # the COBOL run-time says so on standard error). Only this server's own
  # count.
  forget_cgi_stderr
  check_exact_requests 4
  # Three for each program of the application, each still the one
  # started first.
  local procs programs
  procs=$(pgrep -c -P "$SERVER_PID")
  programs=$(find "$CGI_DIR" -maxdepth 1 -name '*.cgi' | wc -l)
  expect_eq "processes lighttpd started" $((3 * programs)) "$procs"
  expect_quiet_log
}

# --- nginx -------------------------------------------------------------------------
group_nginx() {
  need_tools
  start_worker "$WORK/order.socket" "$CGI_DIR/order.cgi"
  local one=$WORKER_PID
  start_worker "$WORK/order.socket-2" "$CGI_DIR/order.cgi"
  start_nginx 2 "$(nginx_upstream order "server unix:$WORK/order.socket; server unix:$WORK/order.socket-2;")" \
    "$(nginx_location /cgi-bin/order.cgi order)"
  check_exact_requests 4
  if kill -0 "$one" 2>/dev/null && kill -0 "$WORKER_PID" 2>/dev/null; then pass; else
    fail "a worker ended"
  fi
  expect_quiet_nginx
}

# --- Apache httpd ------------------------------------------------------------------
# A private Apache (apache2-bin, libapache2-mod-fcgid) in the foreground
# (-X: one server process), its files under $WORK/apache. Run as root, it
# serves as www-data, which must be able to read the application.
group_apache() {
  local httpd modules=/usr/lib/apache2/modules a="$WORK/apache" _
  httpd=$(PATH="$PATH:/usr/sbin:/sbin" command -v apache2) ||
    die "Apache httpd is not installed; apt-get install apache2-bin libapache2-mod-fcgid (make test installs them)"
  [ -f "$modules/mod_fcgid.so" ] || die "mod_fcgid is not installed; apt-get install libapache2-mod-fcgid"
  mkdir -p "$a"
  local user=""
  [ -z "$SERVER_USER" ] || user="User $SERVER_USER
Group $SERVER_USER"
  for _ in 1 2 3 4 5; do
    PORT=$("$E2E_CLIENT" freeport) || die "no free port"
    cat >"$a/httpd.conf" <<CONF
ServerRoot "$a"
ServerName 127.0.0.1
Listen 127.0.0.1:$PORT
PidFile $SITE/run/httpd.pid
ErrorLog $a/error.log
LogLevel warn
Mutex file:$SITE/run default
LoadModule mpm_event_module $modules/mod_mpm_event.so
LoadModule authz_core_module $modules/mod_authz_core.so
LoadModule alias_module $modules/mod_alias.so
LoadModule fcgid_module $modules/mod_fcgid.so
$user
DocumentRoot $SITE/htdocs
FcgidIPCDir $SITE/run/fcgid
FcgidProcessTableFile $SITE/run/fcgid_shm
FcgidInitialEnv LD_LIBRARY_PATH $SITE/lib
FcgidMaxRequestLen 2097152
FcgidMaxProcessesPerClass 3
ScriptAlias /cgi-bin/ $CGI_DIR/
<Directory $CGI_DIR>
    Options +ExecCGI
    SetHandler fcgid-script
    Require all granted
</Directory>
<FilesMatch "\.htm\$">
    Require all denied
</FilesMatch>
CONF
    "$httpd" -X -f "$a/httpd.conf" >>"$a/httpd.out" 2>&1 &
    local httpd_pid=$!
    if "$E2E_CLIENT" wait "$PORT" 200 2>/dev/null && kill -0 "$httpd_pid" 2>/dev/null; then
      PIDS+=("$httpd_pid")
      BASE="http://127.0.0.1:$PORT"
      APP="$BASE/cgi-bin/order.cgi"
      check_exact_requests 4
      request template "$BASE/cgi-bin/form-head.htm"
      expect_status template 403
      # mod_fcgid kept the processes: fewer than the requests.
      local procs
      procs=$(pgrep -c -f "^$CGI_DIR/order.cgi")
      if [ "$procs" -ge 1 ] && [ "$procs" -le 3 ]; then pass; else fail "$procs processes of order.cgi"; fi
      local stray
      stray=$(grep -av 'AH01630' "$a/error.log" 2>/dev/null | grep -av 'AH00489\|AH00094')
      if [ -z "$stray" ]; then pass; else fail "Apache's error log: $stray"; fi
      return 0
    fi
    kill "$httpd_pid" 2>/dev/null
    wait "$httpd_pid" 2>/dev/null
  done
  die "Apache did not start; see $a/httpd.out and $a/error.log"
}

# --- Two pools -----------------------------------------------------------------------
# A pool of 2 workers on ADDRESS: its port in POOL_PORT, the workers' pids
# in POOL_PIDS (spawn-fcgi writes one a line).
start_pool() { # address name
  local _
  for _ in 1 2 3 4 5; do
    POOL_PORT=$("$E2E_CLIENT" freeport) || die "no free port"
    rm -f "$WORK/$2.pids"
    if "$SPAWN_FCGI" -a "$1" -p "$POOL_PORT" -F 2 -P "$WORK/$2.pids" -- "$CGI_DIR/order.cgi" >>"$WORK/worker.out" 2>&1; then
      mapfile -t POOL_PIDS <"$WORK/$2.pids"
      PIDS+=("${POOL_PIDS[@]}")
      return 0
    fi
  done
  die "pool $2 did not start on $1"
}

group_pools() {
  need_tools
  need_program wrk "install it with: apt-get install wrk"
  [ -f "${LOAD_CHECK:-}" ] || die "LOAD_CHECK is not tests/load/check.lua"
  start_pool 127.0.0.2 a
  local a_port=$POOL_PORT
  local -a a_pids=("${POOL_PIDS[@]}")
  start_pool 127.0.0.3 b
  local b_port=$POOL_PORT
  start_nginx 2 "$(nginx_upstream order "server 127.0.0.2:$a_port; server 127.0.0.3:$b_port;")" \
    "$(nginx_location /cgi-bin/order.cgi order)"
  local want
  want=$(expected_body form-prefilled)

  # 6 seconds of GETs on 8 connections; pool a is killed after 2.
  timeout 30 wrk -t 2 -c 8 -d 6s --latency -s "$LOAD_CHECK" "$APP?$PREFILL_QUERY" -- \
    "$want" "" "$PREFILL_COOKIE" >"$WORK/wrk.out" 2>&1 &
  local wrk_pid=$!
  sleep 2
  kill -KILL "${a_pids[@]}"
  wait "$wrk_pid"
  expect_eq "wrk's exit status" 0 "$?"
  local result
  result=$(grep '^result ' "$WORK/wrk.out")
  echo "$result"
  local field
  for field in bad connect read write status timeout; do
    expect_eq "$field" 0 "$(sed -n "s/.* $field=\([0-9]*\).*/\1/p" <<<"$result")"
  done
  local good
  good=$(sed -n 's/.* good=\([0-9]*\).*/\1/p' <<<"$result")
  if [ "${good:-0}" -gt 100 ]; then pass; else fail "only ${good:-0} good responses"; fi
  local p
  for p in "${a_pids[@]}"; do wait "$p" 2>/dev/null; done
}

# --- Soak ---------------------------------------------------------------------------
# The worker's resident memory (kB) and open descriptors.
worker_rss() { sed -n 's/^VmRSS:[[:space:]]*\([0-9]*\).*/\1/p' "/proc/$1/status"; }
worker_fds() { ls "/proc/$1/fd" | wc -l; }

# A client that sends a request and goes away without reading the answer;
# with a body, after part of it.
gone_client() { # body-file|-
  exec 4<>"/dev/tcp/127.0.0.1/$PORT" || return 0
  if [ "$1" = - ]; then
    printf 'GET /cgi-bin/order.cgi?%s HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: %s\r\n\r\n' "$PREFILL_QUERY" "$PREFILL_COOKIE" >&4
  else
    printf 'POST /cgi-bin/order.cgi HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: %d\r\n\r\n' "$(wc -c <"$1")" >&4
    head -c 100000 "$1" >&4 2>/dev/null
  fi
  exec 4>&-
}

group_soak() {
  need_tools
  write_request_set
  start_worker "$WORK/order.socket" "$CGI_DIR/order.cgi"
  local worker=$WORKER_PID
  start_nginx 2 "$(nginx_upstream order "server unix:$WORK/order.socket;")" \
    "$(nginx_location /cgi-bin/order.cgi order)"
  local form reply big
  form=$(expected_body form-prefilled)
  reply=$(expected_body reply)
  # The 2 MiB body's page, as the CGI process gives it.
  request_env "pad-2097100|||$WORK/bodies/pad-2097100|="
  serve cgi "$CGI_DIR/order.cgi" "$WORK/big" "$REQUEST_BODY" "${REQUEST_ENV[@]}"
  big="$WORK/big.expected-body"
  body_after_blank "$WORK/big.out" "$big"

  local round rss_first=0 fds_first=0 total=0 dir
  for round in $(seq 10); do
    dir="$WORK/soak/$round"
    mkdir -p "$dir"
    # 500 GETs, 498 POSTs, two 2 MiB bodies, in one curl each (one
    # connection), and 10 clients that go away.
    curl -sS --max-time 120 -H "Cookie: $PREFILL_COOKIE" -o "$dir/form-#1" \
      "$APP?$PREFILL_QUERY&n=[1-500]" 2>>"$WORK/curl.err" || fail "round $round: form requests"
    curl -sS --max-time 120 --data-binary "$REPLY_BODY" -o "$dir/reply-#1" \
      "$APP?n=[1-498]" 2>>"$WORK/curl.err" || fail "round $round: reply requests"
    curl -sS --max-time 120 --data-binary "@$WORK/bodies/pad-2097100" -o "$dir/big-#1" \
      "$APP?n=[1-2]" 2>>"$WORK/curl.err" || fail "round $round: 2 MiB requests"
    local k
    for k in 1 2 3 4 5; do gone_client -; gone_client "$WORK/bodies/pad-2097100"; done
    local f
    for f in "$dir"/form-*; do cmp -s "$form" "$f" || fail "round $round: $f"; done
    for f in "$dir"/reply-*; do cmp -s "$reply" "$f" || fail "round $round: $f"; done
    for f in "$dir"/big-*; do cmp -s "$big" "$f" || fail "round $round: $f"; done
    total=$((total + $(ls "$dir" | wc -l)))
    if [ "$round" = 1 ]; then
      rss_first=$(worker_rss "$worker")
      fds_first=$(worker_fds "$worker")
    fi
    rm -rf "$dir"
  done
  expect_eq "requests answered" 10000 "$total"
  local rss_last fds_last
  rss_last=$(worker_rss "$worker")
  fds_last=$(worker_fds "$worker")
  echo "worker memory after round 1: $rss_first kB, after round 10: $rss_last kB; descriptors $fds_first, $fds_last"
  expect_eq "descriptors after 10,000 requests" "$fds_first" "$fds_last"
  # The bound: no more than 1 MiB above what the first 1,000 requests left.
  if [ "$rss_last" -le $((rss_first + 1024)) ]; then pass; else
    fail "memory grew from $rss_first kB to $rss_last kB"
  fi
  if kill -0 "$worker" 2>/dev/null; then pass; else fail "the worker ended"; fi
  expect_quiet_nginx
}

# --- setenv --------------------------------------------------------------------
# setenv.cob sets, replaces and removes variables in every request (SET
# ENVIRONMENT, unsetenv) while a worker serves 50 requests, under valgrind
# (FASTCGI_VALGRIND; in a sanitizer build the sanitizers watch instead):
# every response shows the request's own environment, and valgrind finds
# no error and no lost block.
group_setenv() {
  need_tools
  [ -x "${FASTCGI_SETENV_PROGRAM:-}" ] || die "FASTCGI_SETENV_PROGRAM is not the built setenv program"
  cp "$FASTCGI_SETENV_PROGRAM" "$CGI_DIR/setenv.cgi"
  : >"$WORK/empty"
  local -a run=("$CGI_DIR/setenv.cgi")
  if [ -n "${FASTCGI_VALGRIND:-}" ]; then
    run=("$FASTCGI_VALGRIND" --tool=memcheck --quiet --error-exitcode=99
      --leak-check=full --show-leak-kinds=definite,indirect,possible
      --errors-for-leak-kinds=definite,indirect,possible --track-origins=yes
      --log-file="$WORK/valgrind.log" "$CGI_DIR/setenv.cgi")
  fi
  rm -f "$WORK/setenv.socket"
  "$SPAWN_FCGI" -n -s "$WORK/setenv.socket" -M 0666 -- "${run[@]}" \
    >"$WORK/out/setenv-worker.out" 2>"$WORK/out/setenv-worker.err" &
  local worker=$! _
  PIDS+=("$worker")
  for _ in $(seq 200); do [ -S "$WORK/setenv.socket" ] && break; sleep 0.05; done
  [ -S "$WORK/setenv.socket" ] || die "the setenv worker did not start listening"
  local k cookie want
  for k in $(seq 50); do
    cookie=()
    [ $((k % 2)) -eq 0 ] && cookie=(HTTP_COOKIE=c=$k)
    serve fcgi "$WORK/setenv.socket" "$WORK/out/setenv-$k" "$WORK/empty" \
      REQUEST_METHOD=GET "QUERY_STRING=q=$k" ADDED=server "${cookie[@]}"
    want=$'Content-type: text/html\n\n'"given q=$k; set page=1; added q=$k; cookie unset"
    [ "$(cat "$WORK/out/setenv-$k.out")" = "$want" ] ||
      fail "request $k: $(cat "$WORK/out/setenv-$k.out")"
  done
  pass
  kill -TERM "$worker"
  for _ in $(seq 300); do kill -0 "$worker" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$worker" 2>/dev/null; then fail "the setenv worker did not end after SIGTERM"; else pass; fi
  wait "$worker"
  expect_eq "the setenv worker's exit status (99: valgrind found errors; see $WORK/valgrind.log)" 0 "$?"
  if [ -n "${FASTCGI_VALGRIND:-}" ]; then
    expect_eq "valgrind's report" "" "$(cat "$WORK/valgrind.log")"
  fi
  expect_eq "the worker's own standard error" "" "$(cat "$WORK/out/setenv-worker.err")"
}

# The bytes of FILE after its first empty line (a CGI response's head ends
# there) into OUT.
body_after_blank() { # file out
  local line head_bytes
  line=$(grep -naxF -m1 -- '' "$1" | cut -d: -f1)
  [ -n "$line" ] || die "no end of the head in $1"
  head_bytes=$(head -n "$line" "$1" | wc -c)
  tail -c +"$((head_bytes + 1))" "$1" >"$2"
}

group=${1:-}
case "$group" in
  differential | faults | lighttpd | nginx | apache | pools | soak | setenv) ;;
  *) die "usage: $0 differential|faults|lighttpd|nginx|apache|pools|soak|setenv" ;;
esac
setup_work "fastcgi-$group"
"group_$group"
stop_all
finish
