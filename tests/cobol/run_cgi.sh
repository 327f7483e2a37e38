#!/bin/sh
# Runs a program with cgibind-request, as a web server runs a CGI program,
# and checks what it sends back.
#
#   run_cgi.sh OUTPUT PROGRAM EXPECTED REQUEST_TOOL [OPTION]...
#
# REQUEST_TOOL (cgibind-request) runs PROGRAM with the request its OPTIONs
# describe: the CGI variables and nothing else (but PATH) in its
# environment, the body on its standard input, its absolute path as
# argv[0] (templates are found beside it). What it prints goes to OUTPUT
# and must equal EXPECTED byte for byte; its exit status must be 0 (the
# program's own, and a well-formed response unless --no-check) and its
# standard error empty.
set -u
[ $# -ge 4 ] || { echo "usage: $0 OUTPUT PROGRAM EXPECTED REQUEST_TOOL [OPTION]..." >&2; exit 2; }
out=$1 prog=$2 expected=$3 tool=$4
shift 4
err=$out.stderr

"$tool" "$@" "$prog" </dev/null >"$out" 2>"$err"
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
