#!/usr/bin/env bash
# cgibind-table's tests, one group a run:
#
#   table_test.sh case NAME    the record of cases/NAME through the
#                              generator, in fixed and in free format: the
#                              same copybooks both ways, compiled into
#                              case.cob, run on the case's request; its
#                              response byte for byte expected.out, the
#                              generator's standard error expected.err
#   table_test.sh refusals     every refusal: its message, exit status 1,
#                              no file written or changed
#   table_test.sh again        the same copybooks from a second run, from
#                              another directory, with SOURCE named by
#                              another path
#   table_test.sh make         the make rule of docs/cobol.md
#   table_test.sh json-example the JSON example's table as docs/cobol.md
#                              shows it
#
# Environment: CGIBIND_TABLE (the program), COBC, LIB_DIR (libcgibind.so),
# INCLUDE_DIR (its copybooks), WORK (a directory of this run's own), and
# RUN_ENV (NAME=VALUE words for the programs run, e.g. an LD_PRELOAD).
set -uo pipefail
export LC_ALL=C
here=$(cd "$(dirname "$0")" && pwd)
for v in CGIBIND_TABLE COBC LIB_DIR INCLUDE_DIR WORK; do
  [ -n "${!v:-}" ] || { echo "FAIL: $v is not set" >&2; exit 1; }
done
read -r -a run_env <<<"${RUN_ENV:-}"
read -r -a link_extra <<<"${COBC_LINK_EXTRA:-}"

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
# The difference of two files, shown with their bytes visible.
differ() { # label got want
  fail "$1 differs from $(basename "$3")"
  diff <(cat -v "$3") <(cat -v "$2") | head -40 >&2
}

# cobc's command for a CGI program statically calling the library.
compile() { # format output source -I...
  local format=$1 out=$2 source=$3
  shift 3
  "$COBC" -x "-$format" -fstatic-call "$@" -I "$INCLUDE_DIR" -o "$out" "$source" \
    -L "$LIB_DIR" -lcgibind -Q "-Wl,-rpath,$LIB_DIR" "${link_extra[@]}"
}

run_case() {
  local name=$1 dir="$here/cases/$1"
  [ -d "$dir" ] || { fail "no case $name"; return; }
  local source=record.cpy
  [ -f "$dir/source.cob" ] && source=source.cob
  local -a options=() request=()
  mapfile -t options <"$dir/options"
  mapfile -t request <"$dir/request"
  local body=/dev/null
  [ -f "$dir/body" ] && body="$dir/body"
  for format in fixed free; do
    local w="$WORK/$name/$format"
    rm -rf "$w" && mkdir -p "$w"
    local -a free=()
    [ "$format" = free ] && free=(-free)
    # Run in the case's directory: the messages name its files so.
    if ! (cd "$dir" && "$CGIBIND_TABLE" "${free[@]}" -I . "${options[@]}" \
      --table "$w/rec-table.cpy" --procedure "$w/rec-proc.cpy" \
      "$source" REC 2>"$w/generator.err"); then
      fail "$name ($format): cgibind-table failed: $(cat "$w/generator.err")"
      continue
    fi
    if [ -f "$dir/expected.err" ]; then
      cmp -s "$w/generator.err" "$dir/expected.err" ||
        differ "$name ($format): the generator's standard error" "$w/generator.err" "$dir/expected.err"
    elif [ -s "$w/generator.err" ]; then
      fail "$name ($format): the generator wrote to standard error: $(cat "$w/generator.err")"
    fi
    if ! compile "$format" "$w/tablecase" "$here/tablecase.cob" -I "$w" -I "$dir" -I "$here/hooks" \
      >"$w/cobc.out" 2>&1; then
      fail "$name ($format): cobc failed: $(cat "$w/cobc.out")"
      continue
    fi
    cp "$dir/page.htm" "$w/page.htm"
    (cd "$w" && env -i "${run_env[@]}" "${request[@]}" "$w/tablecase" <"$body" >"$w/out" 2>"$w/err")
    local status=$?
    [ "$status" -eq 0 ] || fail "$name ($format): exit status $status"
    [ -s "$w/err" ] && fail "$name ($format): standard error: $(cat "$w/err")"
    cmp -s "$w/out" "$dir/expected.out" || differ "$name ($format): the response" "$w/out" "$dir/expected.out"
  done
  # Fixed or free, the record reads the same: the same copybooks.
  for f in rec-table.cpy rec-proc.cpy; do
    if [ -f "$WORK/$name/fixed/$f" ] && [ -f "$WORK/$name/free/$f" ]; then
      cmp -s "$WORK/$name/fixed/$f" "$WORK/$name/free/$f" ||
        fail "$name: $f differs between fixed and free format"
    fi
  done
}

# expect LABEL STATUS WANT ARG...: cgibind-table ARG... in the current
# directory exits with STATUS and writes exactly WANT on standard error;
# out-table.cpy and out-proc.cpy, there before, are as they were, and no
# file is added.
expect() {
  local label=$1 status=$2 want=$3
  shift 3
  printf 'old\n' >out-table.cpy
  printf 'old\n' >out-proc.cpy
  local before
  before=$(ls -A)
  local got
  got=$("$CGIBIND_TABLE" --table out-table.cpy --procedure out-proc.cpy "$@" 2>&1 >/dev/null)
  local st=$?
  [ "$st" -eq "$status" ] || fail "$label: exit status $st, not $status"
  # WANT ending in "..." is the start of what is written.
  case "$want" in
    *...) [ "${got:0:${#want}-3}" = "${want%...}" ] && got=$want ;;
  esac
  [ "$got" = "$want" ] || {
    fail "$label: standard error differs"
    diff <(printf '%s\n' "$want") <(printf '%s\n' "$got") >&2
  }
  [ "$(cat out-table.cpy out-proc.cpy)" = "$(printf 'old\nold')" ] ||
    fail "$label: an output file was changed"
  [ "$(ls -A)" = "$before" ] || fail "$label: files were added: $(ls -A)"
}

refusals() {
  local w="$WORK/refusals"
  rm -rf "$w" && mkdir -p "$w" && cd "$w" || return
  cat >rec.cpy <<'EOF_'
       01 REC.
           05 CUSTOMER            PIC X(10).
           05 ADDR.
               10 CITY            PIC X(10).
           05 SHIP.
               10 CITY            PIC X(10).
           05 GRID-ROW            OCCURS 2.
               10 GRID-COL        OCCURS 3.
                   15 GRID-DOT    PIC X.
           05 COUNTS              PIC 9(4) COMP.
           05 AMOUNT              PIC S9(7)V99 COMP-3.
           05 NEXT-ONE            USAGE POINTER.
           05 SLOT                USAGE INDEX.
           05 LOCAL-NAME          PIC N(4).
       01 OTHER-REC.
           05 ADDR.
               10 STREET          PIC X(10).
           05 LIST-ENTRY          OCCURS 2.
               10 LIST-GROUP.
                   15 LIST-ITEM   PIC X.
EOF_
  local only="a FIELD-TABLE entry holds USAGE DISPLAY items only (alphanumeric, alphabetic, numeric, numeric-edited)"
  expect "every refusal of a record at once" 1 \
"cgibind-table: rec.cpy:9: GRID-DOT is under the OCCURS of GRID-COL (rec.cpy:8) inside the OCCURS of GRID-ROW (rec.cpy:7): an entry repeats at one stride only; --skip GRID-DOT or --skip-unsupported leaves it out
cgibind-table: rec.cpy:10: COUNTS is 9(4) COMP: $only; --skip COUNTS or --skip-unsupported leaves it out
cgibind-table: rec.cpy:11: AMOUNT is S9(7)V99 COMP-3: $only; --skip AMOUNT or --skip-unsupported leaves it out
cgibind-table: rec.cpy:12: NEXT-ONE is USAGE POINTER: $only; --skip NEXT-ONE or --skip-unsupported leaves it out
cgibind-table: rec.cpy:13: SLOT is USAGE INDEX: $only; --skip SLOT or --skip-unsupported leaves it out
cgibind-table: rec.cpy:14: LOCAL-NAME is USAGE NATIONAL (N(4)): $only; --skip LOCAL-NAME or --skip-unsupported leaves it out
cgibind-table: rec.cpy:6: CITY and CITY (rec.cpy:4) would both have the form name \"city\"; --qualified or --name CITY=NAME tells them apart" \
    rec.cpy REC
  expect "no such record" 1 "cgibind-table: rec.cpy has no data item NOPE" rec.cpy NOPE
  expect "a record of two items" 1 \
    "cgibind-table: ADDR is the name of 2 data items in rec.cpy: ADDR (rec.cpy:3), ADDR (rec.cpy:16); give the record a name of its own" \
    rec.cpy ADDR
  expect "a record under an OCCURS" 1 \
    "cgibind-table: rec.cpy:19: LIST-GROUP is under the OCCURS of LIST-ENTRY (rec.cpy:18): name the group that holds LIST-ENTRY" \
    rec.cpy LIST-GROUP
  expect "a record with OCCURS" 1 \
    "cgibind-table: rec.cpy:18: LIST-ENTRY repeats (OCCURS): name the group that holds it" \
    rec.cpy LIST-ENTRY
  expect "a record of nothing a table holds" 1 \
    "cgibind-table: rec.cpy:10: COUNTS holds no item that a FIELD-TABLE entry can hold" \
    --skip-unsupported rec.cpy COUNTS
  expect "--skip of no item, --name of two, of a group, of a name with a space at its end" 1 \
"cgibind-table: --skip STREET: REC holds no item STREET
cgibind-table: --skip CITY OF: not a data name, nor one qualified as in ITEM OF GROUP
cgibind-table: --name CITY=town: REC holds 2 items CITY (rec.cpy:4, rec.cpy:6); qualify it, as in CITY OF GROUP
cgibind-table: --name ADDR=place: ADDR (rec.cpy:3) has no entry in the table
cgibind-table: --name CUSTOMER=who : a form name here is printable ASCII, without spaces at either end
cgibind-table: rec.cpy:6: CITY and CITY (rec.cpy:4) would both have the form name \"city\"; --qualified or --name CITY=NAME tells them apart" \
    --skip-unsupported --skip STREET --name CITY=town --name ADDR=place \
    --name "CUSTOMER=who " --skip "CITY OF" rec.cpy REC
  expect "two items given one form name" 1 \
    "cgibind-table: rec.cpy:4: CITY and CUSTOMER (rec.cpy:2) would both have the form name \"who\"; --qualified or --name CITY=NAME tells them apart" \
    --skip-unsupported --skip "CITY OF SHIP" --name CUSTOMER=who --name "CITY IN ADDR=who" rec.cpy REC
  local long
  long=$(printf 'n%.0s' $(seq 256))
  expect "a form name of 256 bytes" 1 \
    "cgibind-table: rec.cpy:2: CUSTOMER: the form name \"$long\" has 256 bytes, more than the 255 of a FIELD-TABLE entry; --name CUSTOMER=NAME gives it another" \
    --skip-unsupported --qualified --name "CUSTOMER=$long" rec.cpy REC
  printf '       01 REC.\n           05 A PIC X.\n           05 B PIC Q.\n' >bad.cpy
  expect "a record cobc cannot read" 1 \
"cgibind-table: $COBC cannot read bad.cpy (exit status 1):
bad.cpy:3: error: ..." bad.cpy REC
  # The copybooks in place of SOURCE, or of each other.
  expect "a copybook in place of SOURCE" 1 \
    "cgibind-table: out-table.cpy is SOURCE itself: name the copybooks with --table and --procedure" \
    --skip-unsupported out-table.cpy REC
  expect "both copybooks in one file" 1 \
    "cgibind-table: --table and --procedure name the same file ./out-proc.cpy" \
    --table ./out-proc.cpy --skip-unsupported rec.cpy REC
  expect "no such SOURCE" 1 "cgibind-table: cannot read nope.cpy: No such file or directory" nope.cpy REC
  COBC=/nonexistent/cobc expect "no such compiler" 1 \
    "cgibind-table: cannot run /nonexistent/cobc: No such file or directory" rec.cpy REC
  # A compiler whose listing is not GnuCOBOL 3.1's.
  cat >other-cobc <<'EOF_'
#!/bin/sh
while [ $# -gt 0 ]; do
  [ "$1" = -t ] && printf 'OtherCOBOL 9.0   rec.cob\n\nSymbols\nREC  GROUP  01\n' >"$2"
  shift
done
exit 0
EOF_
  chmod +x other-cobc
  COBC=./other-cobc expect "a listing of another compiler" 1 \
    "cgibind-table: the listing that ./other-cobc wrote (OtherCOBOL 9.0   rec.cob) is not one this program reads: no symbol table (a line \"SIZE  TYPE           LVL  NAME                           PICTURE\"); it reads the symbol table and cross-reference of GnuCOBOL 3.1" \
    rec.cpy REC
  printf '       01 REC.\n           05 N PIC 9.\n           05 T PIC X OCCURS 1 TO 3\n              DEPENDING ON N.\n           05 AFTER-T PIC X(2).\n' >odo.cpy
  expect "an item after an OCCURS DEPENDING ON table (a dialect that allows it)" 1 \
    "cgibind-table: odo.cpy:5: AFTER-T follows the OCCURS DEPENDING ON table T (odo.cpy:3): its place moves with the count; --skip AFTER-T or --skip-unsupported leaves it out" \
    -std=ibm odo.cpy REC
  # The command line.
  local usage="usage: cgibind-table [options] SOURCE RECORD"
  expect "no RECORD" 2 "cgibind-table: SOURCE and RECORD are needed
$usage" rec.cpy
  expect "an unknown option" 2 "cgibind-table: unknown option --qualify
$usage" --qualify rec.cpy REC
  expect "--name without a name" 2 "cgibind-table: --name CITY: not ITEM=NAME
$usage" --name CITY rec.cpy REC
}

# The same copybooks again: a second run; a run a second later from
# another directory, SOURCE and the directory of its copybooks named by
# absolute paths. No path of this machine in them.
again() {
  local w="$WORK/again" dir="$here/cases/replacing"
  rm -rf "$w" && mkdir -p "$w/1" "$w/2" "$w/3"
  local -a args=(--qualified --snake-case --name "SPARE-CODE=code")
  (cd "$dir" && "$CGIBIND_TABLE" -I . "${args[@]}" --table "$w/1/t.cpy" \
    --procedure "$w/1/p.cpy" source.cob SPARE) || fail "the first run failed"
  (cd "$dir" && "$CGIBIND_TABLE" -I . "${args[@]}" --table "$w/2/t.cpy" \
    --procedure "$w/2/p.cpy" source.cob SPARE) || fail "the second run failed"
  sleep 1
  (cd / && "$CGIBIND_TABLE" -I "$dir" "${args[@]}" --table "$w/3/t.cpy" \
    --procedure "$w/3/p.cpy" "$dir/source.cob" SPARE) || fail "the run from / failed"
  for n in 2 3; do
    for f in t.cpy p.cpy; do
      cmp -s "$w/1/$f" "$w/$n/$f" || {
        fail "run $n: $f differs from the first run's"
        diff "$w/1/$f" "$w/$n/$f" >&2
      }
    done
  done
  if grep -lE "$here|$WORK|/tmp/|$(date +%Y)" "$w"/1/*.cpy >/dev/null; then
    fail "a path or a date in the copybooks: $(grep -hE "$here|$WORK|/tmp/|$(date +%Y)" "$w"/1/*.cpy)"
  fi
  grep -q 'Written by cgibind-table from SPARE in source.cob' "$w/1/t.cpy" ||
    fail "the heading names no SOURCE and RECORD: $(head -5 "$w/1/t.cpy")"
}

# The code blocks of docs/cobol.md (DOCS): the fenced block of LANGUAGE
# that holds TEXT.
doc_block() { # language text
  awk -v lang="$1" -v text="$2" '
    $0 == "```" lang { on = 1; block = ""; next }
    on && $0 == "```" { on = 0; if (index(block, text)) { printf "%s", block; exit } next }
    on { block = block $0 "\n" }' "$DOCS"
}

# The make rule of docs/cobol.md writes the guest program's copybooks,
# again when guest.cpy changes and not otherwise; the program as the page
# shows it, with them, serves a request. The page's CMake function is
# cmake/cgibind_table.cmake.
make_rule() {
  [ -n "${DOCS:-}" ] || { fail "DOCS is not set"; return; }
  local w="$WORK/make"
  rm -rf "$w" && mkdir -p "$w" && cd "$w" || return
  doc_block make '&: guest.cpy' >Makefile
  doc_block cobol '01 GUEST.' >guest.cpy
  doc_block cobol 'PROGRAM-ID. guest.' >guest.cob
  [ -s Makefile ] && [ -s guest.cpy ] && [ -s guest.cob ] ||
    { fail "no make rule, guest.cpy or guest program in $DOCS"; return; }
  make -s CGIBIND_TABLE="$CGIBIND_TABLE" guest-table.cpy >make.out 2>&1 ||
    fail "make failed: $(cat make.out)"
  [ -f guest-table.cpy ] && [ -f guest-proc.cpy ] || { fail "make wrote no copybooks"; return; }
  touch -d '2001-01-01' guest-table.cpy guest-proc.cpy
  touch -d '2000-01-01' guest.cpy
  make -s CGIBIND_TABLE="$CGIBIND_TABLE" guest-table.cpy guest-proc.cpy >make.out 2>&1
  [ "$(stat -c %Y guest-table.cpy)" = "$(date -d 2001-01-01 +%s)" ] ||
    fail "make wrote the copybooks again although guest.cpy did not change"
  printf '           05 VISITS              PIC 9(3).\n' >>guest.cpy
  make -s CGIBIND_TABLE="$CGIBIND_TABLE" guest-proc.cpy >make.out 2>&1 ||
    fail "make failed: $(cat make.out)"
  grep -q 'VALUE "visits"' guest-table.cpy ||
    fail "make did not write the copybooks again after guest.cpy changed"
  compile fixed guest guest.cob -I . >cobc.out 2>&1 ||
    { fail "cobc failed on the page's program: $(cat cobc.out)"; return; }
  printf '<p>%%%%!se notice%%%% %%%%!se visitor_name%%%% [%%%%!se topics%%%%|%%%%!se topics%%%%]</p>\n' >guest.htm
  local got
  got=$(env -i "${run_env[@]}" REQUEST_METHOD=GET 'QUERY_STRING=visitor_name=Ann&topics=a&topics=b' \
    "$w/guest" </dev/null 2>&1)
  [ "$got" = "$(printf 'Content-type: text/html\n\n<p>Hello, stranger. Ann [a|b]</p>')" ] ||
    fail "the page's program answered: $got"
  # The function on the page is the one the build uses.
  doc_block cmake 'function(cgibind_table' |
    sed -n '/^# cgibind_table(DIR/,/^endfunction()/p' >function-only.cmake
  cmp -s function-only.cmake "$here/../../cmake/cgibind_table.cmake" || {
    fail "the CMake function of $DOCS is not cmake/cgibind_table.cmake"
    diff function-only.cmake "$here/../../cmake/cgibind_table.cmake" >&2
  }
}

# The JSON example of docs/cobol.md: the table of examples/jsonorder's
# record, written with the options of the page's CMake lines (which
# docs_conf holds to examples/CMakeLists.txt), begins as the page shows.
json_example() {
  [ -n "${DOCS:-}" ] || { fail "DOCS is not set"; return; }
  local w="$WORK/json-example" source="$here/../../examples/jsonorder/an-order.cpy"
  rm -rf "$w" && mkdir -p "$w" && cd "$w" || return
  local -a options
  read -r -a options < <(doc_block cmake 'jsonorder_AN-ORDER_OPTIONS' |
    sed -n 's/^set(jsonorder_AN-ORDER_OPTIONS \(.*\))$/\1/p')
  [ ${#options[@]} -gt 0 ] || { fail "no options of the JSON example in $DOCS"; return; }
  doc_block cobol '*> 1 "customer" CUSTOMER OF AN-ORDER' >shown.cpy
  [ -s shown.cpy ] || { fail "no table of the JSON example in $DOCS"; return; }
  "$CGIBIND_TABLE" "${options[@]}" "$source" AN-ORDER >run.out 2>&1 ||
    { fail "cgibind-table failed: $(cat run.out)"; return; }
  head -n "$(wc -l <shown.cpy)" an-order-table.cpy >head.cpy
  cmp -s shown.cpy head.cpy || {
    fail "the table of the JSON example in $DOCS is not how an-order-table.cpy begins"
    diff shown.cpy head.cpy >&2
  }
}

case "${1:-}" in
  case) run_case "${2:?case NAME}" ;;
  make) make_rule ;;
  refusals) refusals ;;
  again) again ;;
  json-example) json_example ;;
  *) echo "usage: $0 case NAME|refusals|again|make|json-example" >&2; exit 2 ;;
esac
[ "$failures" -eq 0 ] || exit 1
echo "ok: $*"
