#!/bin/sh
# Installs the library into a fresh prefix, builds a COBOL program against
# that copy using only pkg-config, runs it as a CGI request with the
# installed cgibind-request (linked with the shared library, and with the
# static archive), and removes the copy again
# with the uninstall script. A C program linked wholly statically through
# pkg-config --static shows that the archive needs nothing the file does
# not name.
#   install_test.sh BUILD_DIR SOURCE_DIR WORK_DIR
# Each component is installed on its own: cmake --install then writes
# install_manifest_COMPONENT.txt, and the build tree's install_manifest.txt
# (which make uninstall reads) stays as a real install left it.
set -eu
build=$1 source=$2 work=$3
rm -rf "$work"
mkdir -p "$work"
for component in runtime dev; do
  cmake --install "$build" --prefix "$work/prefix" --component $component >/dev/null
done
pc=$(find "$work/prefix" -name cgibind.pc | head -n 1)
[ -n "$pc" ] || { echo "no cgibind.pc installed"; exit 1; }
export PKG_CONFIG_PATH="$(dirname "$pc")"
libdir=$(pkg-config --variable=libdir cgibind)
[ -f "$(pkg-config --variable=includedir cgibind)/cgibind.h" ] || { echo "header not installed"; exit 1; }
cflags=$(pkg-config --cflags cgibind)
case "$cflags" in
  *..*) echo "pkg-config --cflags has '..' in it: $cflags"; exit 1 ;;
esac
# The copybooks in a directory of their own, which the flags name.
[ -f "$(pkg-config --variable=copybookdir cgibind)/cgibind.cpy" ] || { echo "copybooks not installed"; exit 1; }
[ -z "$(find "$work/prefix" -name '*.cpy' ! -path '*/include/cgibind/*')" ] ||
  { echo "copybooks outside include/cgibind"; exit 1; }
# The installed cgibind-request runs the programs.
request="$work/prefix/bin/cgibind-request"
[ -x "$request" ] || { echo "cgibind-request not installed in bin/"; exit 1; }
"$request" --help | grep -q '^Usage: cgibind-request ' || { echo "cgibind-request --help"; exit 1; }
# cgibind-table beside them, writing a table for a record.
[ -x "$work/prefix/bin/cgibind-table" ] || { echo "cgibind-table not installed"; exit 1; }
printf '       01 VISITOR.\n           05 VISITOR-NAME PIC X(20).\n' >"$work/visitor.cpy"
(cd "$work" && "$work/prefix/bin/cgibind-table" visitor.cpy VISITOR) ||
  { echo "the installed cgibind-table failed"; exit 1; }
grep -q 'VALUE "visitor-name"' "$work/visitor-table.cpy" ||
  { echo "the installed cgibind-table wrote no entry for visitor-name"; exit 1; }
want=$(printf 'Content-type: text/html\n\nHello, Ann &lt;b&gt;' | od -An -c | tr -s ' ')
# RUN LABEL PROGRAM [--env NAME=VALUE...]: the program's response to the
# request.
run() {
  label=$1 program=$2
  shift 2
  "$request" --expect-status 200 "$@" "$program?name=Ann+%3Cb%3E" >"$work/response" ||
    { echo "$label: cgibind-request exit status $?"; exit 1; }
  got=$(od -An -c <"$work/response" | tr -s ' ')
  if [ "$got" != "$want" ]; then
    echo "$label: got:  $got"
    echo "$label: want: $want"
    exit 1
  fi
}
# Static calls: the program references the entry points directly.
cobc -x -fstatic-call -o "$work/hello" "$source/tests/install/hello.cob" $cflags \
  $(pkg-config --libs cgibind)
run "shared library" "$work/hello" --env LD_LIBRARY_PATH="$libdir"

# The static archive: -l: names it, the shared library stays out.
[ -f "$libdir/libcgibind.a" ] || { echo "static archive not installed"; exit 1; }
cobc -x -fstatic-call -o "$work/hello-static" "$source/tests/install/hello.cob" \
  $(pkg-config --static --cflags cgibind) -L"$libdir" -l:libcgibind.a \
  $(pkg-config --static --libs-only-other cgibind) \
  $(pkg-config --static --libs-only-l cgibind | sed 's/-lcgibind\b//')
if objdump -p "$work/hello-static" | grep -q 'NEEDED.*libcgibind'; then
  echo "the program linked with the archive needs the shared library"; exit 1
fi
run "static archive" "$work/hello-static"

cc -static -o "$work/driver-static" "$source/tests/process/cgi_driver.c" \
  $(pkg-config --static --cflags --libs cgibind)
if objdump -p "$work/driver-static" | grep -q NEEDED; then
  echo "the C driver is not static"; exit 1
fi
got=$(env -i REQUEST_METHOD=GET QUERY_STRING='name=Ann+%3Cb%3E' \
  "$work/driver-static" table:name=20 accept write:3:x 2>/dev/null | od -An -c | tr -s ' ')
want=$(printf 'Content-type: text/html\n\nx' | od -An -c | tr -s ' ')
[ "$got" = "$want" ] || { echo "static C driver: got $got, want $want"; exit 1; }

bash "$source/scripts/uninstall.sh" "$build/install_manifest_runtime.txt" \
  "$build/install_manifest_dev.txt" >/dev/null
left=$(find "$work/prefix" ! -type d)
[ -z "$left" ] || { echo "left behind by the uninstall: $left"; exit 1; }
[ -z "$(find "$work/prefix" -type d -name '*cgibind*')" ] ||
  { echo "directories left behind: $(find "$work/prefix" -type d -name '*cgibind*')"; exit 1; }
echo "installed copy at $work/prefix works through pkg-config, shared and static, and uninstalls"
