#!/usr/bin/env bash
# Growth check: each path run on an input and on one twice as large, under
# callgrind (instruction counts repeat exactly). A ratio near 2 means the
# cost grows linearly; a quadratic corner would show near 4.
#   scripts/growth.sh [BUILD_DIR]
set -euo pipefail
build=${1:-build}
driver="$build/tests/process/cgi_driver"
[ -x "$driver" ] || { echo "no $driver: build the tests first" >&2; exit 1; }
command -v valgrind >/dev/null || { echo "valgrind is needed" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Instructions of one run: ENV... -- STDIN_FILE STEP...
count() {
  local envs=() in
  while [ "$1" != "--" ]; do envs+=("$1"); shift; done
  shift
  in=$1
  shift
  env -i "${envs[@]}" valgrind --tool=callgrind --callgrind-out-file="$work/cg" \
    "$driver" "$@" <"$in" >/dev/null 2>"$work/err" || true
  grep -o 'Collected : [0-9]*' "$work/err" | awk '{print $3}'
}

: >"$work/empty"
base=$(count REQUEST_METHOD=GET -- "$work/empty" tavrin)

report() {  # NAME N I(N) I(2N)
  awk -v name="$1" -v n="$2" -v a="$3" -v b="$4" -v z="$base" \
    'BEGIN { printf "%-34s %9d %12d %12d %6.2f\n", name, n, a - z, b - z, (b - z) / (a - z) }'
}

printf '%-34s %9s %12s %12s %6s\n' path N 'instr(N)' 'instr(2N)' ratio

# Many pairs in a body, into one repeating field.
pairs() {
  awk -v n="$1" 'BEGIN { for (i = 0; i < n; i++) printf "%sa=%d", (i ? "&" : ""), i }' >"$work/body$1"
  count REQUEST_METHOD=POST CONTENT_LENGTH="$(stat -c %s "$work/body$1")" -- \
    "$work/body$1" "table:a=8*$1" accept
}
report "form pairs" 5000 "$(pairs 5000)" "$(pairs 10000)"

# Every value of a body of N pairs in 20 names asked for by name and
# occurrence (cgibind_value_length), each name's occurrences in turn.
lengths() {
  awk -v n="$1" 'BEGIN { for (i = 0; i < n; i++) printf "%sn%d=%0*d", (i ? "&" : ""), i % 20, 40 + i % 50, i }' >"$work/vl$1"
  local steps=()
  for i in $(seq 0 19); do steps+=("valuelengths:n$i"); done
  count REQUEST_METHOD=POST CONTENT_LENGTH="$(stat -c %s "$work/vl$1")" -- \
    "$work/vl$1" "${steps[@]}"
}
report "value lengths, every occurrence" 5000 "$(lengths 5000)" "$(lengths 10000)"

# One name far longer than NAME_BUFFER.
longname() {
  { head -c "$1" /dev/zero | tr '\0' x; printf '=v'; } >"$work/name$1"
  count REQUEST_METHOD=POST CONTENT_LENGTH="$(stat -c %s "$work/name$1")" -- \
    "$work/name$1" table:a=8 accept
}
report "long form name" 100000 "$(longname 100000)" "$(longname 200000)"

# A cookie header of spaces (the header is cut at 4096 bytes).
cookie() {
  count REQUEST_METHOD=GET "HTTP_COOKIE=$(printf '%*s' "$1" '')a=1" -- "$work/empty" table:a=8 accept
}
report "cookie header of spaces" 1500 "$(cookie 1500)" "$(cookie 3000)"

# A table of N fields and a body of N pairs named as the fields with
# PREFIX before them: "" names each field once, "u" none of them. Names in
# hex: the table is one argument, at most 128 KiB.
table() {
  local entries
  entries=$(awk -v n="$1" 'BEGIN { for (i = 0; i < n; i++) printf "%s%x=4", (i ? "," : ""), i }')
  awk -v n="$1" -v p="$2" 'BEGIN { for (i = n - 1; i >= 0; i--) printf "%s%s%x=%d", (i < n - 1 ? "&" : ""), p, i, i }' >"$work/tbody$1$2"
  count REQUEST_METHOD=POST CONTENT_LENGTH="$(stat -c %s "$work/tbody$1$2")" -- \
    "$work/tbody$1$2" "table:$entries" accept
}
report "table entries (one pair each)" 500 "$(table 500 '')" "$(table 1000 '')"
report "table entries (one pair each)" 8000 "$(table 8000 '')" "$(table 16000 '')"
report "unknown names, as many as entries" 1000 "$(table 1000 u)" "$(table 2000 u)"
report "unknown names, as many as entries" 8000 "$(table 8000 u)" "$(table 16000 u)"

# A template line of percent signs.
percent() {
  { head -c "$1" /dev/zero | tr '\0' '%'; echo; } >"$work/p$1.htm"
  count REQUEST_METHOD=GET -- "$work/empty" table:a=8 "display:$work/p$1.htm"
}
report "template line of % signs" 2000 "$(percent 2000)" "$(percent 4000)"

# A template of many lines with markers.
lines() {
  awk -v n="$1" 'BEGIN { for (i = 0; i < n; i++) print "<td>%%!e a%% and %%a%%</td>" }' >"$work/l$1.htm"
  count REQUEST_METHOD=GET -- "$work/empty" table:a=8/0 "set:a:0:<b>&" "display:$work/l$1.htm"
}
report "template lines with markers" 2000 "$(lines 2000)" "$(lines 4000)"

# A template far larger than the file handler's buffer, so that the merge
# takes many record views: lines of text around a marker, one cut at 4096
# bytes and one ended by CR LF in every hundred.
views() {
  awk -v n="$1" 'BEGIN {
    long = sprintf("%5000s", "")
    for (i = 0; i < n; i++) {
      if (i % 100 == 0) print "<p>" long "%%a%%"
      else if (i % 100 == 50) printf "<td>%%%%a%%%%</td>\r\n"
      else print "<tr><td>row " i "</td><td>%%!e a%%</td></tr>"
    }
  }' >"$work/v$1.htm"
  count REQUEST_METHOD=GET -- "$work/empty" table:a=8/0 "set:a:0:<b>&" "display:$work/v$1.htm"
}
report "template through many views" 20000 "$(views 20000)" "$(views 40000)"

# Escaped browser write.
escaped() {
  head -c "$1" /dev/zero | tr '\0' '<' >"$work/w$1"
  count REQUEST_METHOD=GET -- "$work/empty" "writefile:2:$work/w$1"
}
report "escaped write" 1048576 "$(escaped 1048576)" "$(escaped 2097152)"

# A JSON body of 20 arrays of N/20 strings with escapes, into 20 repeating
# fields.
jsonbody() {
  awk -v n="$1" 'BEGIN {
    srand(3); printf "{"
    for (f = 0; f < 20; f++) {
      printf "%s\"f%02d\":[", (f ? "," : ""), f
      for (i = 0; i < n / 20; i++) {
        s = ""
        for (k = 0; k < 60; k++) {
          r = rand()
          s = s (r < 0.03 ? "\\\"" : r < 0.05 ? "\\u00e9" : r < 0.06 ? "\\n" : sprintf("%c", 97 + int(rand() * 26)))
        }
        printf "%s\"%s\"", (i ? "," : ""), s
      }
      printf "]"
    }
    printf "}"
  }' >"$work/j$1.json"
  local entries
  entries=$(awk -v n="$1" 'BEGIN { for (f = 0; f < 20; f++) printf "%sf%02d=64*%d", (f ? "," : ""), f, n / 20 }')
  count REQUEST_METHOD=POST CONTENT_TYPE=application/json \
    CONTENT_LENGTH="$(stat -c %s "$work/j$1.json")" -- "$work/j$1.json" "table:$entries" accept
}
report "JSON body (arrays of strings)" 10000 "$(jsonbody 10000)" "$(jsonbody 20000)"

# Field data of BYTES bytes, one in twenty of them " & < or >, in
# occurrences of 1024 bytes: written as JSON, and the same bytes written
# HTML-escaped; each less the run that only fills the table.
fielddata() {
  awk -v n="$1" 'BEGIN { srand(5); for (i = 0; i < n; i++) { r = rand(); printf "%s", (r < 0.05 ? substr("\"&<>", int(rand() * 4) + 1, 1) : sprintf("%c", 97 + int(rand() * 26))) } }' >"$work/d$1"
}
filled() {  # BYTES STEP...
  local n=$1
  shift
  count REQUEST_METHOD=GET -- "$work/empty" "table:d=1024*$((n / 1024))" "setfile:d:$work/d$n" "$@"
}
jsonwrite() {
  fielddata "$1"
  echo $(($(filled "$1" json) - $(filled "$1") + base))
}
report "JSON write of field data" 1048576 "$(jsonwrite 1048576)" "$(jsonwrite 2097152)"

# A record of N entries written as JSON: all under one group, in 10 groups
# of N/10 (as a generator names a record's fields after its groups).
record() {
  local entries
  entries=$(awk -v n="$1" 'BEGIN { for (i = 0; i < n; i++) printf "%sorder.g%d.f%d=4", (i ? "," : ""), int(i / (n / 10)), i }')
  count REQUEST_METHOD=GET -- "$work/empty" "table:$entries" json
}
report "JSON write of a record's entries" 500 "$(record 500)" "$(record 1000)"

# The JSON write against the HTML-escaped write of the same bytes: at most
# 1.25 times its instructions.
fielddata 1048576
filling=$(filled 1048576)
json=$(($(filled 1048576 json) - filling))
html=$(($(filled 1048576 "writefile:2:$work/d1048576") - filling))
awk -v j="$json" -v h="$html" 'BEGIN {
  printf "%-34s %12d %12d %6.2f (limit 1.25)\n", "JSON write / HTML-escaped write", j, h, j / h
  exit (j / h > 1.25)
}'
