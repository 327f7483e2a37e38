#!/usr/bin/env bash
# Load through the web server: the sample application behind the
# end-to-end tests' lighttpd (tests/e2e/lib.sh starts it on a free
# loopback port), loaded by wrk, then a minimal C CGI program that prints
# a fixed page (fixed_page.c) behind the same server in the same run:
#
#   form    GET  the order form, pre-filled from the query string and the
#                cookies
#   reply   POST an order: the confirmation page
#   fixed   GET  the fixed page
#
# Each page is loaded with LOAD_CONNECTIONS connections (default 16) on
# LOAD_THREADS wrk threads (default 2) for LOAD_DURATION seconds (default
# 3), in LOAD_ROUNDS rounds (default 1) that take the three pages in turn;
# the figures pool the rounds. It passes when every response was complete
# and byte for
# byte the expected page (check.lua), wrk saw no error of any kind, the
# server's error log holds nothing but its start, and nothing was written
# to standard error by the server or the programs. The figures are
# printed, and with LOAD_REPORT also written there as a Markdown table.
#
# The requests are those of the e2e exact_bytes group, whose responses
# are tests/e2e/expected/form-prefilled.http and reply.http; the expected
# fixed page is what the program prints when run by itself.
#
# LOAD_SERVER picks the server and how the programs run:
#   lighttpd-cgi      (default) lighttpd mod_cgi, a process a request
#   lighttpd-fastcgi  lighttpd mod_fastcgi starting LOAD_PROCESSES (default
#                     8) FastCGI processes of each program itself
#   nginx-fastcgi     nginx (LOAD_NGINX_WORKERS, default 4, workers) passing
#                     to LOAD_PROCESSES FastCGI processes of each program
#                     started by spawn-fcgi on Unix sockets
# The fixed page is then fixed_page_fcgi: the same page from libfcgi's
# FCGI_Accept loop; the sample application is the same binary.
#
# Environment (set by tests/load/CMakeLists.txt): that of tests/e2e/lib.sh,
# LOAD_FIXED_PAGE, the fixed_page program, LOAD_SERVER_HELPERS
# (tests/fastcgi/servers.sh), and for FastCGI LOAD_FIXED_PAGE_FCGI.
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source-path=SCRIPTDIR source=../e2e/lib.sh
. "$here/../e2e/lib.sh"

DURATION=${LOAD_DURATION:-3}
CONNECTIONS=${LOAD_CONNECTIONS:-16}
THREADS=${LOAD_THREADS:-2}
ROUNDS=${LOAD_ROUNDS:-1}
for v in DURATION CONNECTIONS THREADS ROUNDS; do
  case "${!v}" in
    '' | *[!0-9]* | 0) die "LOAD_$v must be a whole number above 0, not '${!v}'" ;;
  esac
done
[ "$DURATION" -le 240 ] || die "LOAD_DURATION ($DURATION) is above 240 s"
[ $((DURATION % ROUNDS)) -eq 0 ] || die "LOAD_DURATION ($DURATION) is not a multiple of LOAD_ROUNDS ($ROUNDS)"
SLICE=$((DURATION / ROUNDS))
[ "$THREADS" -le "$CONNECTIONS" ] || die "LOAD_THREADS ($THREADS) is above LOAD_CONNECTIONS ($CONNECTIONS)"
if [ -z "${LOAD_FIXED_PAGE:-}" ] || [ ! -x "$LOAD_FIXED_PAGE" ]; then
  die "LOAD_FIXED_PAGE ('${LOAD_FIXED_PAGE:-}') is not a program; build the fixed_page target"
fi
need_program wrk "install it with: apt-get install wrk"
need_program timeout "it is in coreutils"

MODE=${LOAD_SERVER:-lighttpd-cgi}
PROCESSES=${LOAD_PROCESSES:-8}
NGINX_WORKERS=${LOAD_NGINX_WORKERS:-4}
case "$MODE" in
  lighttpd-cgi) fixed_program=$LOAD_FIXED_PAGE ;;
  lighttpd-fastcgi | nginx-fastcgi)
    fixed_program=${LOAD_FIXED_PAGE_FCGI:-}
    [ -x "$fixed_program" ] || die "LOAD_FIXED_PAGE_FCGI ('$fixed_program') is not a program; build fixed_page_fcgi (needs libfcgi-dev)"
    ;;
  *) die "LOAD_SERVER must be lighttpd-cgi, lighttpd-fastcgi or nginx-fastcgi, not '$MODE'" ;;
esac
for v in PROCESSES NGINX_WORKERS; do
  case "${!v}" in
    '' | *[!0-9]* | 0) die "LOAD_$v must be a whole number above 0, not '${!v}'" ;;
  esac
done

setup_work "load-$MODE"
cp "$fixed_program" "$CGI_DIR/fixed.cgi" || die "cannot copy $fixed_program"

# --- The requests and the expected bodies ----------------------------------
printf '%s' "$REPLY_BODY" >"$WORK/reply.request-body"

# body_after FILE BLANK OUT: the bytes of FILE after its first line that
# is exactly BLANK (the empty line that ends a head: "\r" in an HTTP
# response, "" in a CGI program's output).
body_after() {
  local line head_bytes
  line=$(grep -naxF -m1 -- "$2" "$1" | cut -d: -f1)
  [ -n "$line" ] || die "no end of the head in $1"
  head_bytes=$(head -n "$line" "$1" | wc -c)
  tail -c +"$((head_bytes + 1))" "$1" >"$3"
}
for page in form-prefilled reply; do
  body_after "$E2E_EXPECTED/$page.http" $'\r' "$WORK/$page.expected-body"
  length=$(tr -d '\r' <"$E2E_EXPECTED/$page.http" | sed -n 's/^Content-Length: //p' | head -1)
  [ "$length" = "$(wc -c <"$WORK/$page.expected-body")" ] ||
    die "$E2E_EXPECTED/$page.http: its body is not Content-Length ($length) bytes long"
done
env -i "$CGI_DIR/fixed.cgi" >"$WORK/fixed.output" </dev/null || die "fixed.cgi failed when run by itself"
body_after "$WORK/fixed.output" '' "$WORK/fixed.expected-body"

# --- The server --------------------------------------------------------------
# shellcheck source=../fastcgi/servers.sh
. "${LOAD_SERVER_HELPERS:?LOAD_SERVER_HELPERS is not tests/fastcgi/servers.sh}"

# PROCESSES FastCGI workers of each program, started by spawn-fcgi on a
# Unix socket of its own.
start_workers() {
  local spawn program name
  spawn=$(PATH="$PATH:/usr/sbin:/sbin" command -v spawn-fcgi) ||
    die "spawn-fcgi is not installed; apt-get install spawn-fcgi (make test installs it)"
  for program in "$CGI_DIR"/*.cgi; do
    name=${program##*/}
    rm -f "$WORK/$name.socket" "$WORK/$name.pids"
    "$spawn" -s "$WORK/$name.socket" -M 0666 -F "$PROCESSES" -P "$WORK/$name.pids" -- "$program" \
      >>"$WORK/spawn-fcgi.out" 2>&1 || die "spawn-fcgi could not start $name"
    mapfile -t -O "${#PIDS[@]}" PIDS <"$WORK/$name.pids"
  done
}

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
case "$MODE" in
  lighttpd-cgi) start_server ;;
  lighttpd-fastcgi)
    # The sockets in the site directory, which the server's user may enter.
    mkdir -p "$SITE/run/sockets"
    [ -z "$SERVER_USER" ] || chown "$SERVER_USER:" "$SITE/run/sockets"
    write_conf() {
      {
        bash "$E2E_SOURCE_DIR/scripts/lighttpd-conf.sh" "$PORT" "$SITE/htdocs" "$CGI_DIR" "$WORK" \
          "$PROCESSES" "$SITE/run/sockets"
        printf 'server.tag = "lighttpd"\n'
      } >"$WORK/server.conf" || die "cannot write $WORK/server.conf"
    }
    start_server
    ;;
  nginx-fastcgi)
    start_workers
    start_nginx "$NGINX_WORKERS" \
      "$(nginx_upstream order "server unix:$WORK/order.cgi.socket;")$(nginx_upstream fixed "server unix:$WORK/fixed.cgi.socket;")" \
      "$(nginx_location /cgi-bin/order.cgi order)$(nginx_location /cgi-bin/fixed.cgi fixed)"
    ;;
esac
echo "$MODE on port $PORT; $CONNECTIONS connections, $THREADS threads, ${DURATION} s per page in $ROUNDS round(s)"

# --- The rounds --------------------------------------------------------------
# Each round loads each page in turn for DURATION / ROUNDS seconds, so that
# whatever else the machine does in the meantime weighs on all three alike.
PAGES=(form reply fixed)
declare -A FIG
for page in "${PAGES[@]}"; do
  for f in requests good bad connect read write status timeout duration_us max_us; do
    FIG[$page.$f]=0
  done
  FIG[$page.latency_sum]=0
  : >"$WORK/out/$page.quantiles"
done

# slice PAGE ROUND URL-PATH EXPECTED-BODY [REQUEST-BODY [COOKIE]]
slice() {
  local page=$1 round=$2 path=$3 expected=$4 body=${5:-} cookie=${6:-}
  local name="$page-$round" out="$WORK/out/$page-$round.wrk" rc line field
  local -A got
  timeout --kill-after=10 "$((SLICE + 60))" \
    wrk -t"$THREADS" -c"$CONNECTIONS" -d"${SLICE}s" --timeout 10s \
    -s "$here/check.lua" "$BASE$path" -- "$expected" "$body" "$cookie" \
    "$WORK/out/$name.quantiles" >"$out" 2>&1
  rc=$?
  if [ $rc -ne 0 ]; then
    fail "$name: wrk exit status $rc: $(cat "$out")"
    return
  fi
  grep '^bad ' "$out" | sed "s/^/$name: /" >&2
  line=$(grep '^result ' "$out" | tail -1)
  if [ -z "$line" ]; then
    fail "$name: no result line from check.lua: $(cat "$out")"
    return
  fi
  for field in ${line#result }; do
    got[${field%%=*}]=${field#*=}
  done
  if [ "${got[requests]}" -gt 0 ]; then pass; else fail "$name: no response completed"; fi
  expect_eq "$name: good responses of ${got[requests]}" "${got[requests]}" "${got[good]}"
  expect_eq "$name: bad responses" 0 "${got[bad]}"
  for field in connect read write status timeout; do
    expect_eq "$name: wrk $field errors" 0 "${got[$field]}"
  done
  # Non-2xx answers are counted apart from the error counts.
  if grep -q 'Non-2xx or 3xx responses' "$out"; then
    fail "$name: $(grep 'Non-2xx or 3xx responses' "$out")"
  else pass; fi
  for field in requests good bad connect read write status timeout duration_us; do
    FIG[$page.$field]=$((${FIG[$page.$field]} + ${got[$field]}))
  done
  FIG[$page.rounds]="${FIG[$page.rounds]:-}${FIG[$page.rounds]:+, }$(printf '%.0f' "${got[rps]}")"
  [ "${got[max_us]}" -le "${FIG[$page.max_us]}" ] || FIG[$page.max_us]=${got[max_us]}
  FIG[$page.latency_sum]=$(awk -v a="${FIG[$page.latency_sum]}" -v n="${got[requests]}" \
    -v m="${got[mean_us]}" 'BEGIN { printf "%.0f", a + n * m }')
  # The slice's latency quantiles, each standing for an equal share of
  # its responses, pooled with the other rounds' below.
  awk -v n="${got[requests]}" '{ print $1, n / 1001 }' "$WORK/out/$name.quantiles" \
    >>"$WORK/out/$page.quantiles"
}

# The order of the pages turns with each round (form reply fixed, then
# reply fixed form, ...), so that none is always the last of a round.
run_page() { # PAGE ROUND
  case $1 in
    form) slice form "$2" "/cgi-bin/order.cgi?$PREFILL_QUERY" "$WORK/form-prefilled.expected-body" "" "$PREFILL_COOKIE" ;;
    reply) slice reply "$2" "/cgi-bin/order.cgi" "$WORK/reply.expected-body" "$WORK/reply.request-body" ;;
    fixed) slice fixed "$2" "/cgi-bin/fixed.cgi" "$WORK/fixed.expected-body" ;;
  esac
}
for round in $(seq 1 "$ROUNDS"); do
  for k in 0 1 2; do
    run_page "${PAGES[$(((round - 1 + k) % 3))]}" "$round"
  done
done

# pooled_percentile PAGE P: the latency (us) below which P % of the page's
# responses of all rounds fall.
pooled_percentile() {
  sort -n "$WORK/out/$1.quantiles" | awk -v p="$2" '
    { v[NR] = $1; w[NR] = $2; total += $2 }
    END { want = total * p / 100; for (i = 1; i <= NR; i++) { seen += w[i]; if (seen >= want) { print v[i]; exit } } print v[NR] }'
}

# --- The server after the load -----------------------------------------------------
if [ "$MODE" = nginx-fastcgi ]; then
  expect_quiet_nginx
  for p in "${PIDS[@]}"; do
    if kill -0 "$p" 2>/dev/null; then pass; else fail "process $p is no longer running"; fi
  done
  SERVER_PID=""
fi
if [ -z "$SERVER_PID" ]; then :; elif kill -0 "$SERVER_PID" 2>/dev/null; then pass; else fail "lighttpd is no longer running"; fi
# Nothing but its start in the error log, and nothing from the programs'
# standard error (server.breakagelog) or on the server's own.
stray=$(grep -av ') server started (lighttpd/' "$WORK/error.log" 2>/dev/null)
if [ -z "$stray" ]; then pass; else fail "lighttpd's error log: $stray"; fi
stray=$(cgi_stderr)
if [ -z "$stray" ]; then pass; else
  fail "standard error of lighttpd and the programs ($(wc -l <<<"$stray") lines): $(head -5 <<<"$stray")"
fi

# --- The figures ---------------------------------------------------------------
ms() { awk -v us="$1" 'BEGIN { printf "%.2f", us / 1000 }'; }
table() {
  echo "| page | requests | requests/s | mean ms | p50 ms | p75 ms | p90 ms | p99 ms | max ms | bad | errors |"
  echo "| --- | ---: | ---: | ---: | ---: | ---: | ---: | ---: | ---: | ---: | ---: |"
  local page errors f title
  for page in "${PAGES[@]}"; do
    [ "${FIG[$page.requests]}" -gt 0 ] || continue
    errors=0
    for f in connect read write status timeout; do errors=$((errors + ${FIG[$page.$f]})); done
    case $page in
      form) title='order form (GET)' ;;
      reply) title='order reply (POST)' ;;
      fixed) title='fixed page, C (GET)' ;;
    esac
    printf '| %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |\n' "$title" \
      "${FIG[$page.requests]}" \
      "$(awk -v n="${FIG[$page.requests]}" -v us="${FIG[$page.duration_us]}" 'BEGIN { printf "%.0f", n / (us / 1e6) }')" \
      "$(ms "$(awk -v s="${FIG[$page.latency_sum]}" -v n="${FIG[$page.requests]}" 'BEGIN { print s / n }')")" \
      "$(ms "$(pooled_percentile "$page" 50)")" "$(ms "$(pooled_percentile "$page" 75)")" \
      "$(ms "$(pooled_percentile "$page" 90)")" "$(ms "$(pooled_percentile "$page" 99)")" \
      "$(ms "${FIG[$page.max_us]}")" "${FIG[$page.bad]}" "$errors"
  done
}
case "$MODE" in
  lighttpd-cgi) server_about="$("$LIGHTTPD" -v 2>&1 | head -1 | cut -d' ' -f1) mod_cgi" ;;
  lighttpd-fastcgi) server_about="$("$LIGHTTPD" -v 2>&1 | head -1 | cut -d' ' -f1) mod_fastcgi, $PROCESSES processes a program" ;;
  nginx-fastcgi) server_about="$("$NGINX" -v 2>&1 | sed 's/.*version: //') ($NGINX_WORKERS workers) + spawn-fcgi, $PROCESSES processes a program" ;;
esac
about="$(date -u '+%Y-%m-%d %H:%M UTC'); $(nproc) CPUs ($(uname -m)); $server_about; $(wrk -v 2>&1 | head -1 | cut -d' ' -f1-2); $CONNECTIONS connections on $THREADS wrk threads, ${DURATION} s per page in $ROUNDS round(s); load average before $load_before, after $(cut -d' ' -f1-3 /proc/loadavg)"
by_round() {
  local page
  for page in "${PAGES[@]}"; do
    [ -z "${FIG[$page.rounds]:-}" ] || echo "- $page, requests/s by round: ${FIG[$page.rounds]}"
  done
}
echo "$about"
table
[ "$ROUNDS" -eq 1 ] || by_round
if [ -n "${LOAD_REPORT:-}" ]; then
  { echo "$about"; echo; table; [ "$ROUNDS" -eq 1 ] || { echo; by_round; }; } >"$LOAD_REPORT" ||
    fail "cannot write $LOAD_REPORT"
fi
stop_all
finish
