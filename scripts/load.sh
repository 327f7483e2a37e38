#!/usr/bin/env bash
# make load: the full load test through the web server (tests/load): the
# sample application's form page (GET) and reply page (POST), then a
# minimal C program's fixed page, each with 64 connections for 30 seconds
# (in three rounds of 10 seconds that take the pages in turn), every
# response checked; on three servers in turn, each on a free loopback
# port: lighttpd running the programs as CGI, lighttpd mod_fastcgi, and
# nginx with spawn-fcgi (the same application binary each time; the fixed
# page as CGI, then from libfcgi's FCGI_Accept loop). Prints the figures
# and writes them to BUILD/tests/load/report.md.
# make test runs the same test for 3 seconds with 16 connections.
#
#   BUILD=dir        the build directory (default build)
#   LOAD_DURATION=s  seconds per page (default 30, at most 240)
#   LOAD_ROUNDS=n    rounds the seconds are split into (default 3)
#   LOAD_CONNECTIONS=n, LOAD_THREADS=n  (default 64 and 2)
#   LOAD_SERVERS="..."  the servers loaded in turn (default all three:
#                    lighttpd-cgi lighttpd-fastcgi nginx-fastcgi; see
#                    tests/load/load_test.sh), LOAD_PROCESSES=n FastCGI
#                    processes a program (default 8), LOAD_NGINX_WORKERS=n
#                    (default 4)
#
# On a fresh Debian machine it first installs what is missing (through
# sudo when not root), and builds what the test needs.
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD=${BUILD:-build}
export LOAD_DURATION=${LOAD_DURATION:-30}
export LOAD_CONNECTIONS=${LOAD_CONNECTIONS:-64}
export LOAD_THREADS=${LOAD_THREADS:-2}
export LOAD_ROUNDS=${LOAD_ROUNDS:-3}
LOAD_SERVERS=${LOAD_SERVERS:-lighttpd-cgi lighttpd-fastcgi nginx-fastcgi}

bash scripts/install-deps.sh test
cmake -S . -B "$BUILD" -DCGIBIND_WERROR=ON -DCGIBIND_TESTS=ON
cmake --build "$BUILD" -j"$(nproc 2>/dev/null || echo 2)" \
  --target cgibind order_example e2e_client fixed_page fixed_page_fcgi

build=$(cd "$BUILD" && pwd)
report="$build/tests/load/report.md"
rm -f "$report"
# Each wrk run is bounded in load_test.sh; ctest stops each run after 900 s.
for server in $LOAD_SERVERS; do
  export LOAD_SERVER=$server LOAD_REPORT="$build/tests/load/report-$server.md"
  rm -f "$LOAD_REPORT"
  ctest --test-dir "$build" -R '^load$' --no-tests=error --output-on-failure
  { echo "### $server"; echo; cat "$LOAD_REPORT"; echo; } >>"$report"
done
echo
cat "$report"
echo "(written to $report)"
