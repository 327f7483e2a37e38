#!/bin/sh
# Runs a program as a web server runs a CGI program and checks what it
# sends back.
#
#   run_cgi.sh OUTPUT PROGRAM STDIN EXPECTED [NAME=VALUE]...
#
# PROGRAM runs with only the NAME=VALUE variables in its environment, STDIN
# (a file, or - for an empty input) on its standard input, and its absolute
# path as argv[0] (templates are found beside it). Its standard output goes
# to OUTPUT and must equal EXPECTED byte for byte; its exit status must be 0
# and its standard error empty.
set -u
[ $# -ge 4 ] || { echo "usage: $0 OUTPUT PROGRAM STDIN EXPECTED [NAME=VALUE]..." >&2; exit 2; }
out=$1 prog=$2 input=$3 expected=$4
shift 4
[ "$input" = - ] && input=/dev/null
err=$out.stderr

env -i "$@" "$prog" <"$input" >"$out" 2>"$err"
status=$?

fail=0
if [ "$status" -ne 0 ]; then
  echo "exit status $status, expected 0"
  fail=1
fi
if [ -s "$err" ]; then
  echo "standard error is not empty:"
  cat "$err"
  fail=1
fi
if ! cmp -s "$out" "$expected"; then
  echo "standard output ($out) differs from $expected:"
  cmp "$out" "$expected"
  diff "$expected" "$out"
  fail=1
fi
exit $fail
