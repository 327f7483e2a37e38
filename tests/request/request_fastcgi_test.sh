#!/usr/bin/env bash
# cgibind-request --fastcgi against FastCGI workers that spawn-fcgi starts:
#
#   - request_fcgi_fixture (libfcgi), which shows its parameters and body:
#     each request of a table gets the same page from the worker as from
#     the same program run as a CGI program by cgibind-request (so the
#     parameters are the CGI variables, PATH aside), on a Unix socket and
#     on TCP, one request a connection and several on one (--keep-conn);
#     a malformed response, a worker that does not answer in time, and
#     one that is gone;
#   - tests/fastcgi/loop.cob and the sample application (examples/order):
#     requests in a row, each response and error stream what the program
#     gives run as a CGI program, a variable of one request not seen by
#     the next.
#
# Environment: REQUEST_TOOL (cgibind-request), FCGI_FIXTURE, LOOP_PROGRAM,
# ORDER_PROGRAM, WORK_DIR.
set -uo pipefail
export LC_ALL=C
for v in REQUEST_TOOL FCGI_FIXTURE LOOP_PROGRAM ORDER_PROGRAM WORK_DIR; do
  [ -n "${!v:-}" ] || { echo "FATAL: $v is not set (run the test through ctest)" >&2; exit 2; }
done
SPAWN_FCGI=$(PATH="$PATH:/usr/sbin:/sbin" command -v spawn-fcgi) ||
  { echo "FATAL: spawn-fcgi is not installed; apt-get install spawn-fcgi (make test installs it)" >&2; exit 2; }

work=$WORK_DIR
rm -rf "$work"
mkdir -p "$work/out"
failures=0 checks=0
fail() { failures=$((failures + 1)); echo "FAIL: $*" >&2; }
pass() { checks=$((checks + 1)); }
expect_same() { # what expected-file actual-file
  if cmp -s "$2" "$3"; then pass; else
    fail "$1: $3 differs from $2"
    diff <(od -c "$2" | head -20) <(od -c "$3" | head -20) >&2
  fi
}
expect_eq() { # what expected actual
  if [ "$2" = "$3" ]; then pass; else fail "$1: '$3', expected '$2'"; fi
}

PIDS=()
stop_all() {
  local p
  for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null; done
  for p in "${PIDS[@]}"; do wait "$p" 2>/dev/null; done
  PIDS=()
}
trap stop_all EXIT

# A worker of PROGRAM on the Unix socket SOCKET (spawn-fcgi -n: the
# program itself in the foreground), its pid in WORKER.
start_worker() { # socket program
  rm -f "$1"
  (cd "$(dirname "$2")" && exec "$SPAWN_FCGI" -n -s "$1" -M 0600 -- "$2") \
    >>"$work/worker.out" 2>&1 &
  WORKER=$!
  PIDS+=("$WORKER")
  local _
  for _ in $(seq 100); do
    [ -S "$1" ] && return 0
    sleep 0.05
  done
  echo "FATAL: no worker listening on $1; see $work/worker.out" >&2
  exit 2
}

# A worker of PROGRAM on TCP, 127.0.0.1 and a free port: the address in
# ADDRESS.
start_tcp_worker() { # program
  local _ port
  for _ in $(seq 20); do
    port=$((20000 + RANDOM % 40000))
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && continue
    "$SPAWN_FCGI" -n -a 127.0.0.1 -p "$port" -- "$1" >>"$work/worker.out" 2>&1 &
    WORKER=$!
    PIDS+=("$WORKER")
    sleep 0.3
    if kill -0 "$WORKER" 2>/dev/null; then
      ADDRESS=127.0.0.1:$port
      return 0
    fi
  done
  echo "FATAL: no TCP worker started; see $work/worker.out" >&2
  exit 2
}

# One request as a CGI program and through the worker at ADDRESS: the same
# standard output and error, and exit status 0 each time.
#   same_both_ways NAME ADDRESS PROGRAM OPTION...
same_both_ways() {
  local name=$1 address=$2 program=$3
  shift 3
  "$REQUEST_TOOL" --unset PATH "$@" "$program" >"$work/out/$name.cgi" 2>"$work/out/$name.cgi-err"
  expect_eq "$name: exit status as a CGI program" 0 "$?"
  "$REQUEST_TOOL" --fastcgi "$address" "$@" "$program" >"$work/out/$name.fcgi" 2>"$work/out/$name.fcgi-err"
  expect_eq "$name: exit status through FastCGI" 0 "$?"
  expect_same "$name: response" "$work/out/$name.cgi" "$work/out/$name.fcgi"
  expect_same "$name: error stream" "$work/out/$name.cgi-err" "$work/out/$name.fcgi-err"
}

# --- The fixture: the parameters are the CGI variables ---------------------
printf 'a,b\r\n1,2\r\n' >"$work/stock.csv"
head -c 1048576 /dev/zero | tr '\0' 'x' >"$work/big"
# NAME|QUERY|OPTION|...
REQUESTS=(
  "get|a=1&b=%20"
  "post||-d|name=Ann+Lee|-d|item=pen"
  "multipart||-F|note=hi|-F|csv=@$work/stock.csv"
  "json||--json|{\"a\": 1}"
  "headers||-b|session=abc|-H|Accept-Language: de|-H|User-Agent:|--env|LANG=C.UTF-8"
  "path-info||--path-info|/more|-X|PUT|--data-binary|a b"
  "large-body||--data-binary|@$work/big"
)
# Runs each request of the table against ADDRESS.
request_table() { # label address
  local line name query
  local -a args
  for line in "${REQUESTS[@]}"; do
    IFS='|' read -r -a args <<<"$line"
    name=${args[0]} query=${args[1]:-}
    args=("${args[@]:2}")
    same_both_ways "$1-$name" "$2" "$FCGI_FIXTURE${query:+?$query}" "${args[@]}"
  done
}

start_worker "$work/fixture.socket" "$FCGI_FIXTURE"
request_table unix "$work/fixture.socket"
# The page holds the variables: one of them checked here, the rest by the
# comparison.
if grep -qx 'REQUEST_METHOD=POST' "$work/out/unix-post.fcgi"; then pass; else fail "no REQUEST_METHOD=POST"; fi
if grep -qx 'PATH=.*' "$work/out/unix-get.fcgi"; then fail "PATH among the parameters"; else pass; fi

# Several requests: one a connection, or all on one.
"$REQUEST_TOOL" --unset PATH "$FCGI_FIXTURE?n=1" >"$work/out/one" 2>&1
for keep in "" --keep-conn; do
  "$REQUEST_TOOL" --fastcgi "$work/fixture.socket" --repeat 5 $keep "$FCGI_FIXTURE?n=1" \
    >"$work/out/five$keep" 2>"$work/out/five$keep.err"
  expect_eq "--repeat 5 $keep: exit status" 0 "$?"
  for _ in 1 2 3 4 5; do cat "$work/out/one"; done >"$work/out/five-expected"
  expect_same "--repeat 5 $keep" "$work/out/five-expected" "$work/out/five$keep"
done

# A malformed response through FastCGI.
"$REQUEST_TOOL" --fastcgi "$work/fixture.socket" --env FIXTURE=respond \
  --env "FIXTURE_OUTPUT=Content-type: text/html" "$FCGI_FIXTURE" >"$work/out/malformed" 2>"$work/out/malformed.err"
expect_eq "malformed: exit status" 123 "$?"
expect_eq "malformed: output" "Content-type: text/html" "$(cat "$work/out/malformed")"
expect_eq "malformed: message" \
  "cgibind-request: not a well-formed CGI response: no end of the header (no empty line after its lines)" \
  "$(cat "$work/out/malformed.err")"

# A worker that does not answer in time.
start_worker "$work/sleepy.socket" "$FCGI_FIXTURE"
"$REQUEST_TOOL" --fastcgi "$work/sleepy.socket" -m 0.5 --env FIXTURE=sleep "$FCGI_FIXTURE" \
  >"$work/out/sleepy" 2>"$work/out/sleepy.err"
expect_eq "no answer in time: exit status" 124 "$?"
expect_eq "no answer in time: message" \
  "cgibind-request: no end of the response within --max-time" "$(cat "$work/out/sleepy.err")"

# The same on TCP.
start_tcp_worker "$FCGI_FIXTURE"
request_table tcp "$ADDRESS"
tcp=$ADDRESS

# A worker that is gone: its socket is left, nothing listens.
kill "$WORKER"
wait "$WORKER" 2>/dev/null
"$REQUEST_TOOL" --fastcgi "$tcp" "$FCGI_FIXTURE" >"$work/out/gone" 2>"$work/out/gone.err"
expect_eq "gone: exit status" 125 "$?"
expect_eq "gone: message" "cgibind-request: cannot connect to $tcp: Connection refused" \
  "$(cat "$work/out/gone.err")"

# --- loop.cob and the sample application, requests in a row -----------------
cp "$LOOP_PROGRAM" "$work/loop.cgi"
start_worker "$work/loop.socket" "$work/loop.cgi"
same_both_ways loop-first "$work/loop.socket" "$work/loop.cgi?one" --env ONLY_FIRST=yes -d name=Ann
same_both_ways loop-second "$work/loop.socket" "$work/loop.cgi?two"
expect_eq "loop, first: its own variable" "X-Only-First: yes" "$(head -n 1 "$work/out/loop-first.fcgi")"
expect_eq "loop, second: not the first one's" "X-Only-First: " "$(head -n 1 "$work/out/loop-second.fcgi")"
expect_eq "loop: the error stream on standard error" "to the log: one" "$(cat "$work/out/loop-first.fcgi-err")"
same_both_ways loop-big "$work/loop.socket" "$work/loop.cgi?big=2048" --repeat 3
# Ten in a row on one connection, each what the CGI program gives.
"$REQUEST_TOOL" --fastcgi "$work/loop.socket" --keep-conn --repeat 10 "$work/loop.cgi?two" \
  >"$work/out/loop-ten" 2>/dev/null
expect_eq "loop, ten on one connection: exit status" 0 "$?"
for _ in $(seq 10); do cat "$work/out/loop-second.cgi"; done >"$work/out/loop-ten-expected"
expect_same "loop, ten on one connection" "$work/out/loop-ten-expected" "$work/out/loop-ten"

order_dir=$(dirname "$ORDER_PROGRAM")
start_worker "$work/order.socket" "$ORDER_PROGRAM"
same_both_ways order-form "$work/order.socket" "$ORDER_PROGRAM?item=Green+tea&qty=2" \
  -b 'name=Zo%C3%AB; email=zoe%40example.org' --expect-status 200
same_both_ways order-reply "$work/order.socket" "$ORDER_PROGRAM" --expect-status 200 \
  -d 'name=Ann&email=ann%40example.org&item=Tea&qty=2'
same_both_ways order-errors "$work/order.socket" "$ORDER_PROGRAM" --expect-status 200 \
  -d 'name=&item=Tea&qty=lots'
if grep -q '^Set-Cookie: name=Ann;' "$work/out/order-reply.fcgi"; then pass; else
  fail "the order's reply sets no cookie"; fi
[ -d "$order_dir" ] || fail "no $order_dir"

stop_all
echo "$checks checks, $failures failures"
[ "$failures" -eq 0 ]
