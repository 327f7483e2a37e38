#!/bin/sh
# The shared object exports the six entry points, the cgibind_* entries
# and nothing else, and needs nothing but the C library.
set -eu
lib=$1
want='CBL_ACCEPT_EXTERNAL
CBL_DISPLAY_EXTERNAL
CBL_WRITE_BROWSER
PC_ISAPI_GET_EXT_BLOCK
TAVRIN
cgibind_body_status
cgibind_cancel
cgibind_display_status
cgibind_header
cgibind_json_write
cgibind_next_request
cgibind_random_token
cgibind_template_check
cgibind_url_encode
cgibind_value_length'
got=$(nm -D --defined-only "$lib" | awk '$2 ~ /^[A-Za-z]$/ {print $3}' | sed 's/@.*//' | LC_ALL=C sort)
if [ "$got" != "$want" ]; then
  echo "exports of $lib:"; echo "$got"; echo "expected:"; echo "$want"
  exit 1
fi
# Each is a function.
n=$(nm -D --defined-only "$lib" | awk '$2 == "T"' | wc -l)
w=$(echo "$want" | wc -l)
[ "$n" -eq "$w" ] || { echo "expected $w functions, found $n"; exit 1; }
# It needs the C library alone, FastCGI included, and loads nothing at run
# time (a sanitizer build adds its run-times).
needed=$(readelf -d "$lib" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' |
  grep -v -E '^lib(a|ub)san\.so' || true)
if [ "$needed" != "libc.so.6" ]; then
  echo "$lib needs more than the C library:"; echo "$needed"
  exit 1
fi
loads=$(nm -D --undefined-only "$lib" | awk '{print $NF}' | sed 's/@.*//' |
  grep -x -E 'dlopen|dlmopen|dlsym|dlvsym' || true)
if [ -n "$loads" ]; then
  echo "$lib loads libraries at run time:"; echo "$loads"
  exit 1
fi
