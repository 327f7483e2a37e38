#!/usr/bin/env bash
# make load: the full load test through the web server (tests/load): the
# sample application's form page (GET) and reply page (POST), then a
# minimal C CGI program's fixed page, behind one lighttpd on a free
# loopback port, each with 64 connections for 30 seconds (in three rounds
# of 10 seconds that take the pages in turn), every response checked.
# Prints the figures and writes them to BUILD/tests/load/report.md.
# make test runs the same test for 3 seconds with 16 connections.
#
#   BUILD=dir        the build directory (default build)
#   LOAD_DURATION=s  seconds per page (default 30, at most 240)
#   LOAD_ROUNDS=n    rounds the seconds are split into (default 3)
#   LOAD_CONNECTIONS=n, LOAD_THREADS=n  (default 64 and 2)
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

bash scripts/install-deps.sh test
cmake -S . -B "$BUILD" -DCGIBIND_WERROR=ON -DCGIBIND_TESTS=ON
cmake --build "$BUILD" -j"$(nproc 2>/dev/null || echo 2)" \
  --target cgibind order_example e2e_client fixed_page

build=$(cd "$BUILD" && pwd)
export LOAD_REPORT="$build/tests/load/report.md"
rm -f "$LOAD_REPORT"
# Each wrk run is bounded in load_test.sh; ctest stops the whole after 900 s.
ctest --test-dir "$build" -R '^load$' --no-tests=error --output-on-failure
echo
cat "$LOAD_REPORT"
echo
echo "(written to $LOAD_REPORT)"
